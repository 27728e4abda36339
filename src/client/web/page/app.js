// The web console's page: the scan setup and its controls, the live chart (uPlot), the peak
// list, the final table with its verdict, and the server's and receiver's state. It talks to
// the console's HTTP server only: JSON requests under /api and one event stream
// (/api/events) that carries the state and the scan's results as they arrive.
//
// The chart keeps up with scans of thousands of bins an entry several times a second: new
// bins are merged into typed arrays (trace_store.js), and the chart is drawn at most once
// per animation frame, whatever the number of events in between. Nothing of the DOM is
// touched per bin.
'use strict';

(() => {
  const kDetectors = ['pk', 'qp', 'av', 'rms', 'rmsav'];
  const kDetectorColours = {
    pk: '#1f5fbf', qp: '#1e8a3a', av: '#e07b00', rms: '#7b3fb8', rmsav: '#8c5a3c',
  };
  const kLimitColours = ['#c0182b', '#d9604c', '#8f1020', '#e8912f'];
  const kReconnectMs = [1000, 2000, 4000, 8000];
  const TraceStore = window.ZumTraceStore;

  const token = new URLSearchParams(location.search).get('token') || '';
  const $ = (id) => document.getElementById(id);

  // ---------------------------------------------------------------------------------------
  // Requests

  class ApiError extends Error {
    constructor(kind, message, status) {
      super(message);
      this.kind = kind;
      this.status = status;
    }
  }

  // A JSON request to the console; throws ApiError (kind "console" when the console itself
  // cannot be reached, else the reply's kind).
  async function api(path, options = {}) {
    const headers = Object.assign({}, options.headers || {});
    if (token) headers.Authorization = 'Bearer ' + token;
    let reply;
    try {
      reply = await fetch(path, Object.assign({}, options, { headers, cache: 'no-store' }));
    } catch (failure) {
      throw new ApiError('console', 'the web console does not answer (' + failure.message + ')', 0);
    }
    let body = null;
    const text = await reply.text();
    try {
      body = text ? JSON.parse(text) : null;
    } catch (notJson) {
      body = null;
    }
    if (!reply.ok) {
      const message = body && body.error ? body.error : 'HTTP ' + reply.status;
      const kind = body && body.kind ? body.kind : reply.status === 401 ? 'token' : 'http';
      throw new ApiError(kind, message, reply.status);
    }
    return body;
  }

  // ---------------------------------------------------------------------------------------
  // The error banner. Each error has a source, so that the one that ends it (the event
  // stream coming back, a scan that starts) clears its own and leaves the others.

  const errorBanner = { source: '' };

  const kErrorTexts = {
    unreachable: 'Measurement server unreachable',
    busy: 'Measurement server busy',
    stopped: 'The sweep was stopped by another client',
    refused: 'Setup refused',
    running: 'A scan is running already',
    failed: 'The scan failed',
    console: 'Web console unreachable',
    token: 'Access refused (open the link with its token that zumctl web printed)',
    unauthorized: 'Access refused (open the link with its token that zumctl web printed)',
    events: 'Connection to the web console lost, reconnecting',
  };

  function showError(source, kind, message) {
    const banner = $('error');
    const heading = kErrorTexts[kind] || 'Error';
    banner.textContent = message ? heading + ': ' + message : heading;
    banner.dataset.kind = kind;
    banner.hidden = false;
    errorBanner.source = source;
  }

  function clearError(source) {
    if (source && errorBanner.source !== source) return;
    const banner = $('error');
    banner.textContent = '';
    delete banner.dataset.kind;
    banner.hidden = true;
    errorBanner.source = '';
  }

  // ---------------------------------------------------------------------------------------
  // The page's state

  const page = {
    store: new TraceStore(),
    scan: null,          // the scan event
    peaks: [],
    finals: [],
    state: null,         // the last state event
    done: null,          // the done event
    chart: null,
    chartVersion: -1,
    multiPass: false,    // a trace of a second pass came: the max-hold differs from the latest
    frameRequested: false,
    renderStats: { frames: 0, totalMs: 0, maxMs: 0, events: 0, bins: 0, mergeMs: 0 },
    transducers: [],
    limits: [],
  };

  // ---------------------------------------------------------------------------------------
  // The chart

  function formatHz(value) {
    if (value >= 1e9) return +(value / 1e9).toPrecision(3) + 'G';
    if (value >= 1e6) return +(value / 1e6).toPrecision(3) + 'M';
    if (value >= 1e3) return +(value / 1e3).toPrecision(3) + 'k';
    return +value.toPrecision(3) + '';
  }

  // Ticks of the log frequency axis: 1, 2 and 5 of each decade in the range.
  function frequencySplits(u, axisIndex, low, high) {
    const splits = [];
    for (let decade = Math.pow(10, Math.floor(Math.log10(low))); decade <= high; decade *= 10) {
      for (const step of [1, 2, 5]) {
        const value = decade * step;
        if (value >= low * 0.999 && value <= high * 1.001) splits.push(value);
      }
    }
    return splits;
  }

  function xRange() {
    const ranges = page.scan && page.scan.ranges && page.scan.ranges.length ? page.scan.ranges : null;
    if (!ranges) return [150e3, 30e6];
    let low = Infinity;
    let high = -Infinity;
    for (const range of ranges) {
      low = Math.min(low, range.start_hz);
      high = Math.max(high, range.stop_hz);
    }
    return [Math.max(low, 1), Math.max(high, low * 1.01)];
  }

  function yRange() {
    let low = page.store.minLevel;
    let high = page.store.maxLevel;
    for (const limit of page.scan ? page.scan.limits || [] : []) {
      for (const point of limit.points || []) {
        low = Math.min(low, point[1]);
        high = Math.max(high, point[1]);
      }
    }
    for (const peak of page.peaks) {
      if (Number.isFinite(peak.level_db)) high = Math.max(high, peak.level_db);
    }
    if (!Number.isFinite(low) || !Number.isFinite(high)) return [0, 100];
    low = Math.floor((low - 5) / 10) * 10;
    high = Math.ceil((high + 5) / 10) * 10;
    return [low, Math.max(high, low + 10)];
  }

  // Limit lines, peak markers and final results, drawn over the traces.
  function drawOverlays(u) {
    const ctx = u.ctx;
    const { left, top, width, height } = u.bbox;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    const px = (f) => u.valToPos(f, 'x', true);
    const py = (level) => u.valToPos(level, 'y', true);
    const dpr = window.devicePixelRatio || 1;
    // Band edges between the ranges: thin dashed verticals.
    ctx.strokeStyle = '#8a93a3';
    ctx.lineWidth = 1 * dpr;
    ctx.setLineDash([3 * dpr, 3 * dpr]);
    for (const edge of page.scan ? page.scan.band_edges_hz || [] : []) {
      const x = px(edge);
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + height);
      ctx.stroke();
    }
    (page.scan ? page.scan.limits || [] : []).forEach((limit, index) => {
      const points = limit.points || [];
      if (points.length < 2) return;
      ctx.strokeStyle = kLimitColours[index % kLimitColours.length];
      ctx.lineWidth = 2 * dpr;
      ctx.setLineDash(limit.detector === 'qp' || limit.detector === 'pk' ? [] : [8 * dpr, 4 * dpr]);
      ctx.beginPath();
      points.forEach(([f, level], i) => {
        if (i === 0) ctx.moveTo(px(f), py(level));
        else ctx.lineTo(px(f), py(level));
      });
      ctx.stroke();
    });
    ctx.setLineDash([]);
    ctx.lineWidth = 1 * dpr;
    for (const peak of page.peaks) {
      if (!Number.isFinite(peak.level_db)) continue;
      const x = px(peak.freq_hz);
      const y = py(peak.level_db) - 4 * dpr;
      ctx.fillStyle = '#222';
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(x - 5 * dpr, y - 9 * dpr);
      ctx.lineTo(x + 5 * dpr, y - 9 * dpr);
      ctx.closePath();
      ctx.fill();
    }
    for (const final of page.finals) {
      const levels = final.levels || {};
      const level = [levels.qp, levels.av, levels.pk, levels.rms, levels.rmsav].find(Number.isFinite);
      if (level === undefined) continue;
      ctx.strokeStyle = final.pass ? '#15702c' : '#b3210f';
      ctx.lineWidth = 2 * dpr;
      const x = px(final.freq_hz);
      const y = py(level);
      const r = 5 * dpr;
      ctx.beginPath();
      ctx.moveTo(x - r, y - r);
      ctx.lineTo(x + r, y + r);
      ctx.moveTo(x + r, y - r);
      ctx.lineTo(x - r, y + r);
      ctx.stroke();
    }
    ctx.restore();
  }

  function chartSize() {
    const box = $('chart');
    return { width: Math.max(300, box.clientWidth - 2), height: 380 };
  }

  // A new chart for the scan's detectors: the latest pass and the max-hold of each.
  function buildChart() {
    if (page.chart) page.chart.destroy();
    const unit = page.scan && page.scan.unit ? page.scan.unit : 'dBuV';
    const series = [{ label: 'Frequency', value: (u, v) => (v == null ? '' : formatHz(v) + 'Hz') }];
    for (const det of page.store.detectors) {
      const colour = kDetectorColours[det] || '#444';
      series.push({ label: det.toUpperCase(), stroke: colour, width: 1, points: { show: false },
                    value: (u, v) => (v == null ? '' : v.toFixed(1)) });
      // The max-hold shows from the second pass on; before, it is the latest pass again.
      series.push({ label: det.toUpperCase() + ' max', stroke: colour + '66', width: 1, show: page.multiPass,
                    points: { show: false }, value: (u, v) => (v == null ? '' : v.toFixed(1)) });
    }
    const size = chartSize();
    page.chart = new uPlot({
      width: size.width,
      height: size.height,
      series,
      scales: {
        x: { time: false, distr: 3, log: 10, range: () => xRange() },
        y: { range: () => yRange() },
      },
      axes: [
        { label: 'Frequency (Hz)', splits: frequencySplits, filter: (u, splits) => splits,
          values: (u, splits) => splits.map((v) => (v == null ? '' : formatHz(v))) },
        { label: 'Level (' + unit + ')', size: 50 },
      ],
      cursor: { drag: { x: false, y: false } },
      legend: { live: true },
      hooks: { draw: [drawOverlays] },
    }, chartData(), $('chart'));
    page.chartVersion = page.store.version;
    $('chart-title').textContent = page.scan ? page.scan.name + ' (' + unit + ')' : 'No scan yet';
  }

  // The chart's data: typed views of the store, or plain arrays with nulls for a detector
  // with bins missing (uPlot takes null, not NaN, as a gap).
  function chartData() {
    const store = page.store;
    const n = store.count;
    const data = [store.freqs.subarray(0, n)];
    const column = (values) => {
      for (let i = 0; i < n; ++i) {
        if (Number.isNaN(values[i])) {
          const withGaps = new Array(n);
          for (let k = 0; k < n; ++k) withGaps[k] = Number.isNaN(values[k]) ? null : values[k];
          return withGaps;
        }
      }
      return values.subarray(0, n);
    };
    for (const det of store.detectors) {
      data.push(column(store.latest[det]));
      data.push(column(store.max[det]));
    }
    return data;
  }

  function requestRedraw() {
    if (page.frameRequested) return;
    page.frameRequested = true;
    requestAnimationFrame(render);
  }

  function render() {
    page.frameRequested = false;
    const begin = performance.now();
    if (!page.chart || page.chart.series.length !== 1 + 2 * page.store.detectors.length) {
      buildChart();
    } else if (page.multiPass && page.chart.series.length > 2 && !page.chart.series[2].show) {
      page.chart.batch((u) => {
        for (let i = 2; i < u.series.length; i += 2) u.setSeries(i, { show: true });
        u.setData(chartData());
      });
      page.chartVersion = page.store.version;
    } else if (page.chartVersion !== page.store.version) {
      // Drawn here and now (uPlot would otherwise draw in a microtask after this frame's
      // callback), so that the time measured is the drawing's too.
      page.chart.batch((u) => u.setData(chartData()));
      page.chartVersion = page.store.version;
    } else {
      page.chart.batch((u) => u.redraw(false));
    }
    const took = performance.now() - begin;
    const stats = page.renderStats;
    ++stats.frames;
    stats.totalMs += took;
    stats.maxMs = Math.max(stats.maxMs, took);
  }

  // ---------------------------------------------------------------------------------------
  // Tables

  const fmt = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '–');

  function cell(row, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function renderPeaks() {
    const body = $('peaks').tBodies[0];
    body.replaceChildren();
    for (const peak of page.peaks) {
      const row = document.createElement('tr');
      cell(row, (peak.freq_hz / 1e6).toFixed(4));
      cell(row, (peak.detector || '').toUpperCase(), 'text');
      cell(row, fmt(peak.level_db));
      cell(row, fmt(peak.limit_db));
      cell(row, fmt(peak.margin_db), Number.isFinite(peak.margin_db) ? (peak.margin_db > 0 ? 'fail' : '') : '');
      body.appendChild(row);
    }
  }

  function appendFinal(final) {
    const row = document.createElement('tr');
    row.dataset.freqHz = String(final.freq_hz);
    const levels = final.levels || {};
    cell(row, (final.freq_hz / 1e6).toFixed(4));
    cell(row, fmt(levels.pk));
    cell(row, fmt(levels.qp));
    cell(row, fmt(levels.av));
    const margins = (final.checks || []).map((check) =>
      check.detector.toUpperCase() + ' ' + fmt(check.margin_db) + ' dB (limit ' + fmt(check.limit_db) + ')');
    cell(row, margins.join(', '), 'text');
    cell(row, final.pass ? 'PASS' : 'FAIL', final.pass ? 'pass' : 'fail');
    $('finals').tBodies[0].appendChild(row);
  }

  function showVerdict(verdict) {
    const element = $('verdict');
    element.textContent = verdict || '';
    element.className = verdict === 'PASS' ? 'pass' : verdict === 'FAIL' ? 'fail' : '';
  }

  // ---------------------------------------------------------------------------------------
  // Server, receiver and scan state

  function renderState(state) {
    const server = state.server || {};
    const serverBox = $('server-state');
    serverBox.replaceChildren();
    if (server.reachable && server.identity) {
      const id = server.identity;
      serverBox.textContent = ['Server ' + (server.address || ''), id.driver,
        id.hardware_version && 'hardware ' + id.hardware_version, id.serial_number && 'serial ' + id.serial_number,
        id.server_version].filter(Boolean).join(' · ');
    } else if (server.reachable) {
      serverBox.textContent = 'Server ' + (server.address || '') + ': reachable';
    } else {
      const bad = document.createElement('span');
      bad.className = 'bad';
      bad.textContent = 'Server ' + (server.address || '') + ' unreachable' +
        (server.error ? ': ' + server.error : '');
      serverBox.appendChild(bad);
    }

    const receiver = state.receiver || {};
    const parts = [];
    parts.push('attenuation ' + (receiver.attenuation_db == null ? '–' : receiver.attenuation_db + ' dB'));
    parts.push('auto-ranging ' + (receiver.auto_ranging == null ? '–' : receiver.auto_ranging ? 'on' : 'off'));
    parts.push('over-range ' + (receiver.over_range_count || 0));
    parts.push('FIFO full ' + (receiver.fifo_full_count || 0));
    parts.push('auto attenuation ' + (receiver.automatic_attenuation_count || 0));
    const generator = receiver.generator || {};
    if (!generator.known) parts.push('generator unknown');
    else if (generator.on) parts.push('generator on ' + formatHz(generator.freq_hz) + 'Hz ' + fmt(generator.level_dbuv) + ' dBuV');
    else parts.push('generator off');
    $('receiver-state').textContent = 'Receiver: ' + parts.join(' · ');
    $('receiver-state').classList.toggle('warn', (receiver.over_range_count || 0) > 0 || (receiver.fifo_full_count || 0) > 0);

    const scan = state.scan || {};
    const running = scan.state === 'running' || scan.state === 'stopping';
    let status = scan.state || 'idle';
    if (scan.setup_name) status += ' – ' + scan.setup_name;
    if (scan.phase) status += ' – ' + scan.phase;
    if (running && Number.isFinite(scan.progress)) status += ' – ' + Math.round(scan.progress * 100) + ' %';
    if (scan.message) status += ' – ' + scan.message;
    $('status').textContent = status;
    $('progress').value = Number.isFinite(scan.progress) ? scan.progress : 0;
    $('start').disabled = running;
    $('stop').disabled = !running;
    if (scan.state === 'done' && !$('verdict').textContent && page.finals.length) {
      showVerdict(page.finals.every((final) => final.pass) ? 'PASS' : 'FAIL');
    }
    $('downloads').classList.toggle('unavailable', !['done', 'stopped', 'failed'].includes(scan.state));
  }

  // ---------------------------------------------------------------------------------------
  // Live events

  const handlers = {
    state(state) {
      page.state = state;
      renderState(state);
    },
    scan(scan) {
      // A new scan: what went wrong with the one before is over.
      clearError('scan');
      page.scan = scan;
      page.peaks = [];
      page.finals = [];
      page.done = null;
      page.multiPass = false;
      const detectors = [];
      for (const range of scan.ranges || []) {
        for (const det of range.detectors || []) if (!detectors.includes(det)) detectors.push(det);
      }
      page.store.clear(detectors);
      renderPeaks();
      $('finals').tBodies[0].replaceChildren();
      showVerdict('');
      buildChart();
    },
    trace(trace) {
      if (trace.pass > 1) page.multiPass = true;
      const begin = performance.now();
      page.store.merge(trace);
      const stats = page.renderStats;
      stats.mergeMs += performance.now() - begin;
      ++stats.events;
      stats.bins += (trace.freqs_hz || []).length;
      requestRedraw();
    },
    peaks(peaks) {
      page.peaks = Array.isArray(peaks) ? peaks : [];
      renderPeaks();
      requestRedraw();
    },
    final(final) {
      page.finals.push(final);
      appendFinal(final);
      requestRedraw();
    },
    done(done) {
      page.done = done;
      showVerdict(done.verdict);
      // An error event said why already when there was one (a stop by another client ...).
      if (done.state === 'failed' && done.message && errorBanner.source !== 'scan') {
        showError('scan', 'failed', done.message);
      }
    },
    error(error) {
      showError('scan', error.kind, error.message);
    },
  };

  const events = { source: null, attempts: 0, timer: 0 };

  function connectEvents() {
    clearTimeout(events.timer);
    if (events.source) events.source.close();
    const url = '/api/events' + (token ? '?token=' + encodeURIComponent(token) : '');
    const source = new EventSource(url);
    events.source = source;
    source.onopen = () => {
      events.attempts = 0;
      clearError('events');
    };
    source.onerror = () => {
      if (errorBanner.source === '' || errorBanner.source === 'events') {
        showError('events', 'events', '');
      }
      // The browser retries by itself unless the reply was not an event stream; then the
      // page does, after a growing pause.
      if (source.readyState === EventSource.CLOSED) {
        const pause = kReconnectMs[Math.min(events.attempts, kReconnectMs.length - 1)];
        ++events.attempts;
        events.timer = setTimeout(connectEvents, pause);
      }
    };
    // The console's "error" events share their name with the stream's own failures, which
    // come without data: those are left to onerror.
    for (const [type, handle] of Object.entries(handlers)) {
      source.addEventListener(type, (message) => {
        if (typeof message.data !== 'string') return;
        let data;
        try {
          data = JSON.parse(message.data);
        } catch (bad) {
          return;
        }
        try {
          handle(data);
        } catch (failure) {
          console.error('event ' + type, failure);
        }
      });
    }
  }

  // ---------------------------------------------------------------------------------------
  // The setup editor

  function parseFrequency(text) {
    const match = /^\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*([kKmMgG]?)\s*(?:Hz)?\s*$/.exec(String(text));
    if (!match) return NaN;
    const scale = { '': 1, k: 1e3, K: 1e3, m: 1e6, M: 1e6, g: 1e9, G: 1e9 }[match[2]];
    return Math.round(parseFloat(match[1]) * scale);
  }

  function detectorBoxes(container, chosen, name) {
    container.replaceChildren();
    for (const det of kDetectors) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = det;
      box.name = name;
      box.checked = chosen.includes(det);
      label.append(box, ' ' + det.toUpperCase());
      container.appendChild(label);
    }
  }

  function checkedValues(container) {
    return Array.from(container.querySelectorAll('input[type=checkbox]:checked')).map((box) => box.value);
  }

  function textInput(value, title) {
    const input = document.createElement('input');
    input.type = 'text';
    input.value = value;
    input.title = title;
    return input;
  }

  function numberInput(value, title, step = '1') {
    const input = document.createElement('input');
    input.type = 'number';
    input.step = step;
    input.value = value == null ? '' : String(value);
    input.title = title;
    return input;
  }

  let rangeCounter = 0;

  function addRangeEditor(range) {
    const box = document.createElement('div');
    box.className = 'range';
    const line1 = document.createElement('div');
    line1.className = 'line';
    const start = textInput(formatHz(range.start_hz), 'start (Hz, or with k, M, G)');
    start.className = 'range-start';
    const stop = textInput(formatHz(range.stop_hz), 'stop (Hz, or with k, M, G)');
    stop.className = 'range-stop';
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove';
    remove.textContent = '×';
    remove.title = 'remove this range';
    remove.addEventListener('click', () => box.remove());
    line1.append(start, '–', stop, 'Hz', remove);
    const line2 = document.createElement('div');
    line2.className = 'line';
    const time = numberInput(range.meas_time_ms, 'measurement time (ms)');
    time.className = 'range-time';
    const attenuation = numberInput(range.attenuation_db, 'attenuation (dB)', '10');
    attenuation.className = 'range-attenuation';
    const passes = numberInput(range.passes == null ? 1 : range.passes, 'passes (max-hold)');
    passes.className = 'range-passes';
    line2.append(time, 'ms', attenuation, 'dB', passes, 'passes');
    const line3 = document.createElement('div');
    line3.className = 'line detectors';
    detectorBoxes(line3, range.detectors || [], 'range-detectors-' + ++rangeCounter);
    box.append(line1, line2, line3);
    $('ranges').appendChild(box);
  }

  // A check box per item, the chosen ones first.
  function choiceBoxes(container, items, chosen) {
    container.replaceChildren();
    const ordered = items.filter((item) => chosen.includes(item.id))
      .concat(items.filter((item) => !chosen.includes(item.id)));
    for (const item of ordered) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = item.id;
      box.checked = chosen.includes(item.id);
      label.title = item.id;
      label.append(box, ' ' + (item.name || item.id) + (item.unit ? ' [' + item.unit + ']' : ''));
      container.appendChild(label);
    }
  }

  function fillSetup(setup) {
    $('setup-name').value = setup.name || '';
    $('ranges').replaceChildren();
    for (const range of setup.ranges || []) addRangeEditor(range);
    choiceBoxes($('limit-choices'), page.limits, setup.limits || []);
    choiceBoxes($('transducer-choices'), page.transducers, setup.transducers || []);
    const peaks = setup.peaks || {};
    $('peak-spacing').value = peaks.min_spacing_hz == null ? '' : formatHz(peaks.min_spacing_hz);
    $('peak-count').value = peaks.per_subrange == null ? '' : peaks.per_subrange;
    $('peak-acceptance').value = peaks.acceptance_db == null ? '' : peaks.acceptance_db;
    $('peak-subranges').value = (peaks.subranges_hz || []).map(formatHz).join(', ');
    const final = setup.final || {};
    detectorBoxes($('final-detectors'), final.detectors || [], 'final-detectors');
    $('final-time').value = final.meas_time_ms == null ? '' : final.meas_time_ms;
  }

  // The setup object of the editor; throws an Error naming the first field it cannot read.
  function readSetup() {
    const number = (input, what) => {
      const value = Number(input.value);
      if (input.value.trim() === '' || !Number.isFinite(value)) throw new Error(what + ': not a number');
      return value;
    };
    const frequency = (text, what) => {
      const value = parseFrequency(text);
      if (!Number.isFinite(value)) throw new Error(what + ': "' + text + '" is not a frequency');
      return value;
    };
    const ranges = Array.from($('ranges').querySelectorAll('.range')).map((box, index) => {
      const what = 'range ' + (index + 1);
      return {
        start_hz: frequency(box.querySelector('.range-start').value, what + ' start'),
        stop_hz: frequency(box.querySelector('.range-stop').value, what + ' stop'),
        detectors: checkedValues(box.querySelector('.detectors')),
        meas_time_ms: number(box.querySelector('.range-time'), what + ' measurement time'),
        attenuation_db: number(box.querySelector('.range-attenuation'), what + ' attenuation'),
        passes: number(box.querySelector('.range-passes'), what + ' passes'),
      };
    });
    if (ranges.length === 0) throw new Error('the setup has no range');
    const subranges = $('peak-subranges').value.split(/[,\s]+/).filter(Boolean)
      .map((text) => frequency(text, 'subrange edge'));
    const finalTime = $('final-time').value.trim();
    return {
      name: $('setup-name').value,
      limits: checkedValues($('limit-choices')),
      transducers: checkedValues($('transducer-choices')),
      ranges,
      peaks: {
        min_spacing_hz: frequency($('peak-spacing').value, 'minimum spacing'),
        per_subrange: number($('peak-count'), 'peaks per subrange'),
        acceptance_db: number($('peak-acceptance'), 'acceptance'),
        subranges_hz: subranges,
      },
      final: {
        detectors: checkedValues($('final-detectors')),
        meas_time_ms: finalTime === '' ? null : number($('final-time'), 'final measurement time'),
      },
    };
  }

  // Loads the shipped setup `id` into the editor. A reply that comes after another setup
  // was chosen is dropped, so the editor always shows the one the list shows.
  async function chooseSetup(id) {
    if (!id) return;
    try {
      const setup = await api('/api/setups/' + encodeURIComponent(id));
      if ($('setup-select').value !== id) return;
      fillSetup(setup);
      clearError('setup');
    } catch (failure) {
      if ($('setup-select').value === id) showError('setup', failure.kind, failure.message);
    }
  }

  async function loadChoices() {
    try {
      const [setups, limits, transducers] = await Promise.all([
        api('/api/setups'), api('/api/limits'), api('/api/transducers')]);
      page.limits = limits || [];
      page.transducers = transducers || [];
      const select = $('setup-select');
      select.replaceChildren();
      for (const setup of setups || []) {
        const option = document.createElement('option');
        option.value = setup.id;
        option.textContent = setup.name || setup.id;
        select.appendChild(option);
      }
      if (select.options.length) await chooseSetup(select.value);
      clearError('setup');
    } catch (failure) {
      showError('setup', failure.kind, failure.message);
      // The console may be starting or gone: try again later, the page stays usable.
      setTimeout(loadChoices, 3000);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Start, stop, downloads

  async function startScan() {
    let setup;
    try {
      setup = readSetup();
    } catch (bad) {
      showError('scan', 'refused', bad.message);
      return;
    }
    const button = $('start');
    button.disabled = true;
    // Cleared before the request: an error event of this start may come before its reply.
    clearError();
    try {
      await api('/api/scan/start', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(setup),
      });
      $('status').textContent = 'starting – ' + setup.name;
    } catch (failure) {
      showError('scan', failure.kind, failure.message);
      button.disabled = false;
    }
  }

  async function stopScan() {
    try {
      await api('/api/scan/stop', { method: 'POST' });
    } catch (failure) {
      showError('scan', failure.kind, failure.message);
    }
  }

  // A report is fetched (with the token) and saved from memory, so that a missing report
  // or a refused request shows in the banner instead of a broken download.
  async function download(event) {
    event.preventDefault();
    const link = event.currentTarget;
    const headers = token ? { Authorization: 'Bearer ' + token } : {};
    try {
      const reply = await fetch(link.getAttribute('href'), { headers, cache: 'no-store' });
      if (!reply.ok) {
        let message = 'HTTP ' + reply.status;
        try {
          message = (await reply.json()).error || message;
        } catch (notJson) { /* the status says enough */ }
        showError('download', 'failed', message);
        return;
      }
      const url = URL.createObjectURL(await reply.blob());
      const save = document.createElement('a');
      save.href = url;
      save.download = link.getAttribute('download');
      document.body.appendChild(save);
      save.click();
      save.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
      clearError('download');
    } catch (failure) {
      showError('download', 'console', failure.message);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Start-up

  function init() {
    $('setup-select').addEventListener('change', (event) => chooseSetup(event.target.value));
    $('add-range').addEventListener('click', () => addRangeEditor({
      start_hz: 150e3, stop_hz: 30e6, detectors: ['pk'], meas_time_ms: 50, attenuation_db: 10, passes: 1,
    }));
    $('start').addEventListener('click', startScan);
    $('stop').addEventListener('click', stopScan);
    for (const link of $('downloads').querySelectorAll('a')) link.addEventListener('click', download);
    $('downloads').classList.add('unavailable');
    buildChart();
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        if (!page.chart) return;
        const size = chartSize();
        if (size.width !== page.chart.width) page.chart.setSize(size);
      }).observe($('chart'));
    }
    loadChoices();
    connectEvents();
  }

  window.zumConsole = {
    traces: () => page.store.export(page.store.latest),
    maxHold: () => page.store.export(page.store.max),
    limits: () => (page.scan ? page.scan.limits || [] : []),
    finals: () => page.finals.slice(),
    peaks: () => page.peaks.slice(),
    state: () => page.state,
    done: () => page.done,
    // Time the chart took to draw: frames drawn, their total and longest time (ms), and the
    // trace events and bins merged meanwhile with the time the merging took (ms).
    renderStats: () => Object.assign({}, page.renderStats),
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
