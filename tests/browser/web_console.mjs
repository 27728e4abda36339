// The web console in a real browser: headless Chromium (the system's, /usr/bin/chromium)
// driven by puppeteer-core from web/node_modules. Run by tests/browser/web_console_test.cpp:
//
//   node tests/browser/web_console.mjs URL SCREENSHOT.png [scan|unreachable|stopped ZUMCTL|busy ZUMCTL]
//   node tests/browser/web_console.mjs URL SCREENSHOT.png reconnect ZUMCTL DATA_DIR
//
// scan:        the console at URL reaches a measurement server on the simulated receiver with
//              its built-in scene. A setup edited to a range beyond the receiver's coverage must be
//              refused in the banner; then the page runs the shipped conducted template; the scene's
//              60 dBuV tone at 10.003 MHz must show in the traces at its frequency and level,
//              the limit lines must be there, the final table must get a row at the tone and
//              the verdict must be set.
// unreachable: no measurement server answers. Starting a scan must show the "unreachable"
//              error in the banner, and the page must stay usable.
// stopped:     as scan, but a long scan that another client (`ZUMCTL stop`, the server at
//              zumctl's default address) stops: the banner must say so and the page must be
//              ready for the next start.
// busy:        as stopped, but two continuous sweeps of `ZUMCTL sweep` hold both client slots
//              of the server: a start must show "busy"; once they end, a start must run the
//              scan, and the page's stop button must stop it.
// reconnect:   the script runs `ZUMCTL web --listen` on URL's port itself, ends it while the
//              page is open and starts it again: the page must say the connection is lost,
//              reconnect by itself and clear the banner.
//
// Every wait polls the page's state (window.zumConsole, the DOM) with a generous time-out.
// Prints one "ok: ..." line per check and "web console: all checks passed" at the end; exits
// 1 with "FAILED: ..." at the first check that fails.
import { execFile, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');

const kChromium = '/usr/bin/chromium';
const kSetupId = 'en55032_class_b_conducted';
const kToneHz = 10.003e6;
const kToneDbuv = 60.0;
const kPageTimeoutMs = 60_000;
const kToneTimeoutMs = 150_000;
const kFinalTimeoutMs = 240_000;
const kPollMs = 250;

const [url, screenshotPath, mode = 'scan', zumctl = '', dataDir = ''] = process.argv.slice(2);
if (!url || !screenshotPath || !['scan', 'unreachable', 'stopped', 'busy', 'reconnect'].includes(mode) ||
    (['stopped', 'busy', 'reconnect'].includes(mode) && !zumctl) || (mode === 'reconnect' && !dataDir)) {
  console.error('usage: node web_console.mjs URL SCREENSHOT.png [scan|unreachable|stopped ZUMCTL|' +
                'busy ZUMCTL|reconnect ZUMCTL DATA_DIR]');
  process.exit(2);
}

class CheckFailed extends Error {}

function check(condition, what, detail = '') {
  if (!condition) throw new CheckFailed(what + (detail ? ': ' + detail : ''));
  console.log('ok: ' + what + (detail ? ' (' + detail + ')' : ''));
}

// Waits until `fn` (run in the page) returns a truthy value; that value, or a failed check
// naming `what` after `timeoutMs`.
async function waitInPage(page, what, fn, timeoutMs, ...args) {
  try {
    const handle = await page.waitForFunction(fn, { polling: kPollMs, timeout: timeoutMs }, ...args);
    const value = await handle.jsonValue();
    await handle.dispose();
    return value;
  } catch (failure) {
    const status = await page.evaluate(() => ({
      status: document.getElementById('status')?.textContent,
      error: document.getElementById('error')?.textContent,
      server: document.getElementById('server-state')?.textContent,
    })).catch(() => ({}));
    throw new CheckFailed(what + ' within ' + timeoutMs / 1000 + ' s: ' + failure.message +
                          ' (page: ' + JSON.stringify(status) + ')');
  }
}

// The QP limit's level at `freqHz`: straight lines over log frequency; at a step (two points
// at one frequency) the lower level holds.
function limitAt(points, freqHz) {
  let level = null;
  for (let i = 0; i + 1 < points.length; ++i) {
    const [f0, l0] = points[i];
    const [f1, l1] = points[i + 1];
    if (freqHz < f0 || freqHz > f1) continue;
    const here = f1 === f0 ? Math.min(l0, l1)
      : l0 + (l1 - l0) * Math.log(freqHz / f0) / Math.log(f1 / f0);
    level = level === null ? here : Math.min(level, here);
  }
  return level;
}

async function openPage(browser) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  // Script errors, and apart from them the requests that failed (the browser logs those on
  // the console too): an error path expects some.
  const pageErrors = [];
  const failedRequests = [];
  page.on('pageerror', (failure) => pageErrors.push(failure.message));
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      pageErrors.push('console: ' + message.text());
    }
  });
  page.on('response', (response) => {
    if (response.status() >= 400) {
      failedRequests.push(response.status() + ' ' + new URL(response.url()).pathname);
    }
  });
  page.on('requestfailed', (request) => failedRequests.push('failed ' + request.url()));
  await page.goto(url, { waitUntil: 'load', timeout: kPageTimeoutMs });
  check(await page.evaluate(() => typeof window.zumConsole === 'object' && typeof uPlot === 'function'),
        'the page loaded its script and the chart library');
  currentPage = page;
  return { page, pageErrors, failedRequests };
}

async function chooseConductedSetup(page) {
  await waitInPage(page, 'the shipped setups in #setup-select',
    (id) => Array.from(document.querySelectorAll('#setup-select option')).some((o) => o.value === id),
    kPageTimeoutMs, kSetupId);
  await page.select('#setup-select', kSetupId);
  const ranges = await waitInPage(page, 'the conducted setup in the editor',
    () => {
      const starts = Array.from(document.querySelectorAll('#ranges .range-start')).map((i) => i.value);
      return /class B conducted/i.test(document.getElementById('setup-name').value) && starts.length ? starts : null;
    }, kPageTimeoutMs);
  check(ranges.length === 1 && ranges[0] === '150k', 'the setup\'s range starts at 150 kHz', ranges.join(','));
  const limits = await page.$$eval('#limit-choices input:checked', (boxes) => boxes.map((b) => b.value));
  check(limits.length === 2, 'the setup\'s two limit lines are chosen', limits.join(', '));
}

async function runScan(browser) {
  const { page, pageErrors, failedRequests } = await openPage(browser);
  await chooseConductedSetup(page);

  // A range the receiver cannot measure: the console refuses the edited setup, the banner
  // says so, and the page stays ready for the next start.
  const setRange = (start, stop) => page.$eval('#ranges .range', (range, a, b) => {
    range.querySelector('.range-start').value = a;
    range.querySelector('.range-stop').value = b;
  }, start, stop);
  await setRange('400M', '500M');
  await page.click('#start');
  const refused = await waitInPage(page, 'the refused setup in #error', () => {
    const error = document.getElementById('error');
    return !error.hidden && error.dataset.kind === 'refused' && !document.getElementById('start').disabled
      ? error.textContent : null;
  }, kPageTimeoutMs);
  check(/refused/i.test(refused), 'a setup beyond the receiver\'s coverage is refused', refused);
  await setRange('150k', '30M');

  const started = Date.now();
  await page.click('#start');

  // The tone in the latest pass of the prescan's peak detector, within one bin and 2 dB.
  const tone = await waitInPage(page, 'the 10.003 MHz tone in the traces', (toneHz) => {
    const pk = window.zumConsole.traces().pk;
    if (!pk || pk.freqs_hz.length < 3) return null;
    let best = -1;
    for (let i = 0; i < pk.freqs_hz.length; ++i) {
      if (Math.abs(pk.freqs_hz[i] - toneHz) > 50e3) continue;
      if (best < 0 || pk.levels[i] > pk.levels[best]) best = i;
    }
    if (best <= 0 || best + 1 >= pk.freqs_hz.length || pk.levels[best] < 50) return null;
    const bin = Math.max(pk.freqs_hz[best] - pk.freqs_hz[best - 1], pk.freqs_hz[best + 1] - pk.freqs_hz[best]);
    let ascending = true;
    for (let i = 1; i < pk.freqs_hz.length; ++i) ascending = ascending && pk.freqs_hz[i] > pk.freqs_hz[i - 1];
    return { freq: pk.freqs_hz[best], level: pk.levels[best], bin, bins: pk.freqs_hz.length, ascending };
  }, kToneTimeoutMs, kToneHz);
  check(Math.abs(tone.freq - kToneHz) <= tone.bin, 'the tone\'s frequency within one bin',
        (tone.freq / 1e6).toFixed(6) + ' MHz, bin ' + (tone.bin / 1e3).toFixed(2) + ' kHz');
  check(Math.abs(tone.level - kToneDbuv) <= 2, 'the tone\'s level within 2 dB', tone.level.toFixed(2) + ' dBuV');
  check(tone.ascending, 'the merged bins are in ascending frequency', tone.bins + ' bins so far');
  const maxHold = await page.evaluate((f) => {
    const pk = window.zumConsole.maxHold().pk;
    const i = pk.freqs_hz.indexOf(f);
    return i < 0 ? null : pk.levels[i];
  }, tone.freq);
  check(maxHold !== null && maxHold >= tone.level - 1e-9, 'the max-hold holds the tone', String(maxHold));

  const limits = await page.evaluate(() => window.zumConsole.limits());
  check(Array.isArray(limits) && limits.length > 0, 'the limit lines are there', limits.map((l) => l.name).join('; '));
  const qp = limits.find((limit) => limit.detector === 'qp');
  const qpAt10 = qp ? limitAt(qp.points, 10e6) : null;
  check(qpAt10 !== null && Math.abs(qpAt10 - 60) < 0.01, 'the QP limit at 10 MHz is 60 dBuV', String(qpAt10));

  const finalRow = await waitInPage(page, 'a final row at the tone and the verdict', (toneHz) => {
    const verdict = document.getElementById('verdict').textContent;
    if (verdict !== 'PASS' && verdict !== 'FAIL') return null;
    const rows = Array.from(document.querySelectorAll('#finals tbody tr[data-freq-hz]'));
    const row = rows.find((r) => Math.abs(Number(r.dataset.freqHz) - toneHz) <= 20e3);
    return row ? { freq: Number(row.dataset.freqHz), text: row.textContent, rows: rows.length, verdict } : null;
  }, kFinalTimeoutMs, kToneHz);
  check(true, 'a final row at the tone', (finalRow.freq / 1e6).toFixed(6) + ' MHz of ' + finalRow.rows + ' rows');
  const finals = await page.evaluate(() => window.zumConsole.finals());
  const toneFinal = finals.find((final) => Math.abs(final.freq_hz - finalRow.freq) < 1);
  check(toneFinal && Array.isArray(toneFinal.checks) && toneFinal.checks.length > 0, 'the final at the tone has its margins',
        toneFinal ? toneFinal.checks.map((c) => c.detector + ' ' + c.margin_db).join(', ') : 'none');
  // The tone's average (60 dBuV) lies above the class B average limit (50 dBuV at 10 MHz).
  check(!toneFinal.pass && /FAIL/.test(finalRow.text) && finalRow.verdict === 'FAIL',
        'the tone fails the average limit and the verdict is FAIL', finalRow.verdict);

  const after = await page.evaluate(async () => {
    const links = Array.from(document.querySelectorAll('#downloads a')).map((a) => a.getAttribute('href'));
    const csv = await fetch('/api/report.csv', { cache: 'no-store' });
    return {
      links, csvStatus: csv.status, csvHead: (await csv.text()).slice(0, 200),
      error: document.getElementById('error').textContent,
      errorHidden: document.getElementById('error').hidden,
      stats: window.zumConsole.renderStats(),
      peaks: document.querySelectorAll('#peaks tbody tr').length,
    };
  });
  check(['csv', 'json', 'svg', 'html'].every((kind) => after.links.includes('/api/report.' + kind)),
        'the four report links', after.links.join(' '));
  check(after.csvStatus === 200, 'the CSV report downloads', after.csvHead.split('\n')[0]);
  check(after.peaks > 0, 'the peak list has rows', String(after.peaks));
  check(after.errorHidden && after.error === '', 'no error in the banner', after.error);
  check(pageErrors.length === 0, 'no script errors', pageErrors.join(' | '));
  check(failedRequests.length === 1 && failedRequests[0] === '400 /api/scan/start',
        'no failed requests but the refused start', failedRequests.join(' | '));
  const stats = after.stats;
  console.log('chart: ' + stats.frames + ' frames for ' + stats.events + ' trace events of ' + stats.bins +
              ' bins, ' + (stats.totalMs / Math.max(stats.frames, 1)).toFixed(2) + ' ms a frame on average, ' +
              stats.maxMs.toFixed(2) + ' ms the longest; merging ' +
              (stats.mergeMs / Math.max(stats.events, 1)).toFixed(2) + ' ms an event');
  console.log('scan in the page: ' + ((Date.now() - started) / 1000).toFixed(1) + ' s');
  await page.screenshot({ path: screenshotPath });
}

async function runUnreachable(browser) {
  const { page, pageErrors, failedRequests } = await openPage(browser);
  await chooseConductedSetup(page);
  await page.click('#start');
  const banner = await waitInPage(page, 'the unreachable error in #error', () => {
    const error = document.getElementById('error');
    return !error.hidden && error.dataset.kind === 'unreachable' ? error.textContent : null;
  }, kPageTimeoutMs);
  check(/unreachable/i.test(banner), 'the banner says the server is unreachable', banner);

  // The page stays usable: the start button is back, another setup loads, a second start
  // gives the same error again.
  await waitInPage(page, 'the start button enabled again', () => !document.getElementById('start').disabled,
                   kPageTimeoutMs);
  const other = await page.$$eval('#setup-select option', (options) =>
    options.map((o) => o.value).find((v) => /radiated/.test(v)));
  check(Boolean(other), 'a radiated setup to choose', String(other));
  await page.select('#setup-select', other);
  await waitInPage(page, 'the radiated setup in the editor',
    () => /radiated/i.test(document.getElementById('setup-name').value), kPageTimeoutMs);
  // The banner is emptied here so that only the second start can fill it again.
  await page.evaluate(() => {
    const error = document.getElementById('error');
    error.textContent = '';
    error.hidden = true;
    delete error.dataset.kind;
  });
  await page.click('#start');
  await waitInPage(page, 'the error again after a second start', () => {
    const error = document.getElementById('error');
    return !error.hidden && error.dataset.kind === 'unreachable' && !document.getElementById('start').disabled;
  }, kPageTimeoutMs);
  check(true, 'the page answers a second start');
  check(pageErrors.length === 0, 'no script errors', pageErrors.join(' | '));
  const unexpected = failedRequests.filter((failed) => failed !== '503 /api/scan/start');
  check(unexpected.length === 0, 'no failed requests but the refused starts', unexpected.join(' | '));
  await page.screenshot({ path: screenshotPath });
}

async function runStoppedByAnotherClient(browser) {
  const { page, pageErrors } = await openPage(browser);
  await chooseConductedSetup(page);
  // Band A, many passes: a scan that runs until it is stopped.
  await page.$eval('#ranges .range', (range) => {
    range.querySelector('.range-start').value = '9k';
    range.querySelector('.range-stop').value = '150k';
    range.querySelector('.range-passes').value = '1000';
  });
  await page.click('#start');
  await waitInPage(page, 'the long scan running with bins in the chart', () => {
    const state = window.zumConsole.state();
    const pk = window.zumConsole.traces().pk;
    return state && state.scan.state === 'running' && pk && pk.freqs_hz.length > 0;
  }, kToneTimeoutMs);
  check(await page.$eval('#stop', (button) => !button.disabled), 'the stop button is enabled while it runs');

  const stop = await new Promise((resolve) => {
    execFile(zumctl, ['--timeout-ms', '20000', 'stop'], { timeout: 60_000 }, (failure, stdout, stderr) =>
      resolve({ code: failure ? failure.code : 0, output: stdout + stderr }));
  });
  check(stop.code === 0, 'another client stops the sweep on the server', stop.output.trim());

  const banner = await waitInPage(page, 'the stop by another client in #error', () => {
    const error = document.getElementById('error');
    return !error.hidden && error.dataset.kind === 'stopped' ? error.textContent : null;
  }, kFinalTimeoutMs);
  check(/stopped/i.test(banner), 'the banner says the sweep was stopped', banner);
  const after = await waitInPage(page, 'the page ready for the next start', () => {
    const state = window.zumConsole.state();
    return state && !['running', 'stopping'].includes(state.scan.state) &&
      !document.getElementById('start').disabled ? state.scan.state : null;
  }, kPageTimeoutMs);
  check(true, 'the scan ended and the start button is back', after);
  check(pageErrors.length === 0, 'no script errors', pageErrors.join(' | '));
  await page.screenshot({ path: screenshotPath });
}

// A continuous `zumctl sweep` holding a client slot of the server, once its progress shows
// that it measures; ended by the caller with SIGINT.
async function startSlotHolder() {
  const child = spawn(zumctl, ['--timeout-ms', '20000', 'sweep', '--freq', '10000000', '--continuous',
                               '--passes', '1000000'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new CheckFailed('zumctl sweep did not start: ' + output)), kPageTimeoutMs);
    child.stderr.on('data', (chunk) => {
      output += chunk;
      if (/sweep \[[^\]]*\] [1-9]/.test(output)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new CheckFailed('zumctl sweep ended (' + code + '): ' + output));
    });
  });
  child.removeAllListeners('exit');
  child.stderr.removeAllListeners('data');
  child.stderr.resume();
  return child;
}

async function interrupt(child) {
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  child.kill('SIGINT');
  return ended;
}

async function runBusy(browser) {
  const { page, pageErrors } = await openPage(browser);
  await chooseConductedSetup(page);
  const holders = [];
  try {
    holders.push(await startSlotHolder());
    holders.push(await startSlotHolder());
    check(true, 'two continuous sweeps hold both client slots');
    await page.click('#start');
    const banner = await waitInPage(page, 'the busy server in #error', () => {
      const error = document.getElementById('error');
      return !error.hidden && error.dataset.kind === 'busy' && !document.getElementById('start').disabled
        ? error.textContent : null;
    }, kFinalTimeoutMs);
    check(/busy/i.test(banner), 'the banner says the server is busy', banner);
  } finally {
    for (const holder of holders) await interrupt(holder);
  }

  // With the slots free the same start runs the scan, and the page's stop button stops it.
  await page.$eval('#ranges .range', (range) => { range.querySelector('.range-passes').value = '1000'; });
  await page.click('#start');
  await waitInPage(page, 'the scan running once the slots are free', () => {
    const state = window.zumConsole.state();
    return state && state.scan.state === 'running' && !document.getElementById('stop').disabled;
  }, kFinalTimeoutMs);
  check(await page.$eval('#error', (error) => error.hidden), 'the start cleared the banner');
  await page.click('#stop');
  const ended = await waitInPage(page, 'the scan stopped from the page', () => {
    const state = window.zumConsole.state();
    return state && ['stopped', 'done', 'idle'].includes(state.scan.state) &&
      !document.getElementById('start').disabled ? state.scan.state : null;
  }, kFinalTimeoutMs);
  check(ended === 'stopped', 'the stop button stops the scan', ended);
  check(pageErrors.length === 0, 'no script errors', pageErrors.join(' | '));
  await page.screenshot({ path: screenshotPath });
}

// `zumctl web` on URL's port, once it has printed its address; ended by the caller.
async function startConsole() {
  const port = new URL(url).port;
  const child = spawn(zumctl, ['web', '--listen', '127.0.0.1:' + port, '--data', dataDir],
                      { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new CheckFailed('zumctl web did not start: ' + output)), kPageTimeoutMs);
    const take = (chunk) => {
      output += chunk;
      if (output.includes('Web console: ')) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new CheckFailed('zumctl web ended (' + code + '): ' + output));
    });
  });
  await ready;
  child.removeAllListeners('exit');
  return child;
}

async function stopConsole(child) {
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  child.kill('SIGTERM');
  return ended;
}

async function runReconnect(browser) {
  let consoleProcess = await startConsole();
  try {
    const { page, pageErrors } = await openPage(browser);
    await waitInPage(page, 'the first state from the event stream', () => window.zumConsole.state() !== null,
                     kPageTimeoutMs);
    check(await page.$eval('#error', (error) => error.hidden), 'no error while connected');
    const status = await stopConsole(consoleProcess);
    consoleProcess = null;
    check(status === 0, 'zumctl web ends on SIGTERM', String(status));
    const lost = await waitInPage(page, 'the lost connection in #error', () => {
      const error = document.getElementById('error');
      return !error.hidden && error.dataset.kind === 'events' ? error.textContent : null;
    }, kPageTimeoutMs);
    check(true, 'the banner says the connection is lost', lost);
    // The page answers while the console is away.
    const ranges = await page.evaluate(() => {
      document.getElementById('add-range').click();
      return document.querySelectorAll('#ranges .range').length;
    });
    check(ranges > 0, 'the page answers while the console is away', ranges + ' ranges in the editor');
    consoleProcess = await startConsole();
    await waitInPage(page, 'the reconnected event stream', () => {
      const error = document.getElementById('error');
      return error.hidden && window.zumConsole.state() !== null;
    }, kPageTimeoutMs);
    check(true, 'the page reconnects by itself and clears the banner');
    check(pageErrors.length === 0, 'no script errors', pageErrors.join(' | '));
    await page.screenshot({ path: screenshotPath });
  } finally {
    if (consoleProcess) await stopConsole(consoleProcess);
  }
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zum-web-console-'));
let browser = null;
let currentPage = null;
let status = 0;
try {
  browser = await puppeteer.launch({
    executablePath: kChromium,
    headless: true,
    userDataDir: profile,
    protocolTimeout: 120_000,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
           '--disable-features=Translate,MediaRouter,OptimizationHints'],
  });
  if (mode === 'scan') await runScan(browser);
  else if (mode === 'unreachable') await runUnreachable(browser);
  else if (mode === 'reconnect') await runReconnect(browser);
  else if (mode === 'busy') await runBusy(browser);
  else await runStoppedByAnotherClient(browser);
  check(fs.existsSync(screenshotPath), 'the screenshot', screenshotPath);
  console.log('web console: all checks passed');
} catch (failure) {
  console.log('FAILED: ' + (failure instanceof CheckFailed ? failure.message : failure.stack || failure));
  status = 1;
  // The page as it was when the check failed, for whoever looks into it.
  if (currentPage) await currentPage.screenshot({ path: screenshotPath }).catch(() => {});
} finally {
  if (browser) await browser.close().catch(() => {});
  fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
