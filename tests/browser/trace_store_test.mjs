// The page's trace store (src/client/web/page/trace_store.js) on its own, in node: trace
// events merged by frequency, the latest pass and the max-hold, detectors that have no bin
// at some frequencies. Run by tests/browser/web_console_test.cpp:
//
//   node tests/browser/trace_store_test.mjs
//
// Prints "ok: CASE" per case and "trace store: all checks passed"; exits 1 at the first
// failure with "FAILED: CASE: ...".
import fs from 'node:fs';
import vm from 'node:vm';
import assert from 'node:assert/strict';

const source = fs.readFileSync(new URL('../../src/client/web/page/trace_store.js', import.meta.url), 'utf8');
const context = vm.createContext({});
vm.runInContext(source, context);
const TraceStore = context.ZumTraceStore;

// One trace event of `detectors` with levels[k][i] for freqs[i].
const event = (freqs, detectors, ...levels) => ({ range: 0, pass: 1, detectors, freqs_hz: freqs, levels });

// The store's axis and one detector's array as plain arrays (NaN as null).
const axis = (store) => Array.from(store.freqs.subarray(0, store.count));
const column = (store, which, det) =>
  Array.from(store[which][det].subarray(0, store.count), (v) => (Number.isNaN(v) ? null : v));
// What export() gives, as objects of this realm (the store runs in a context of its own).
const exported = (store, which) => JSON.parse(JSON.stringify(store.export(store[which])));

const cases = {
  'ascending entries are appended'() {
    const store = new TraceStore();
    store.clear(['pk']);
    store.merge(event([1e6, 2e6], ['pk'], [10, 20]));
    store.merge(event([3e6, 4e6], ['pk'], [30, 40]));
    assert.deepEqual(axis(store), [1e6, 2e6, 3e6, 4e6]);
    assert.deepEqual(column(store, 'latest', 'pk'), [10, 20, 30, 40]);
  },

  'a second pass updates in place and the max-hold keeps the highest'() {
    const store = new TraceStore();
    store.clear(['pk']);
    store.merge(event([1e6, 2e6, 3e6], ['pk'], [10, 25, 30]));
    store.merge({ ...event([1e6, 2e6, 3e6], ['pk'], [15, 20, 30]), pass: 2 });
    assert.equal(store.count, 3);
    assert.deepEqual(column(store, 'latest', 'pk'), [15, 20, 30]);
    assert.deepEqual(column(store, 'max', 'pk'), [15, 25, 30]);
  },

  'bins within half a hertz are one frequency'() {
    const store = new TraceStore();
    store.clear(['pk']);
    store.merge(event([1e6, 2e6], ['pk'], [10, 20]));
    store.merge(event([1e6 + 0.4, 2e6 - 0.3], ['pk'], [11, 19]));
    assert.deepEqual(axis(store), [1e6, 2e6]);
    assert.deepEqual(column(store, 'max', 'pk'), [11, 20]);
  },

  'new frequencies between known ones are merged in order, the known ones keep their levels'() {
    const store = new TraceStore();
    store.clear(['pk']);
    store.merge(event([1e6, 3e6, 5e6], ['pk'], [10, 30, 50]));
    store.merge(event([2e6, 3e6, 4e6, 6e6], ['pk'], [20, 33, 40, 60]));
    assert.deepEqual(axis(store), [1e6, 2e6, 3e6, 4e6, 5e6, 6e6]);
    assert.deepEqual(column(store, 'latest', 'pk'), [10, 20, 33, 40, 50, 60]);
    assert.deepEqual(column(store, 'max', 'pk'), [10, 20, 33, 40, 50, 60]);
  },

  'bins below everything known go first'() {
    const store = new TraceStore();
    store.clear(['pk']);
    store.merge(event([5e6, 6e6], ['pk'], [50, 60]));
    store.merge(event([1e6, 2e6], ['pk'], [10, 20]));
    assert.deepEqual(axis(store), [1e6, 2e6, 5e6, 6e6]);
    assert.deepEqual(column(store, 'latest', 'pk'), [10, 20, 50, 60]);
  },

  'an event out of order is sorted with its levels'() {
    const store = new TraceStore();
    store.clear(['pk', 'av']);
    store.merge(event([3e6, 1e6, 2e6], ['pk', 'av'], [30, 10, 20], [29, 9, 19]));
    assert.deepEqual(axis(store), [1e6, 2e6, 3e6]);
    assert.deepEqual(column(store, 'latest', 'pk'), [10, 20, 30]);
    assert.deepEqual(column(store, 'latest', 'av'), [9, 19, 29]);
  },

  'a detector that a range does not measure has no bins there'() {
    const store = new TraceStore();
    store.clear(['pk', 'av']);
    store.merge(event([1e6, 2e6], ['pk', 'av'], [10, 20], [5, 15]));
    store.merge({ ...event([40e6, 50e6], ['pk'], [40, 50]), range: 1 });
    assert.deepEqual(column(store, 'latest', 'av'), [5, 15, null, null]);
    const latest = exported(store, 'latest');
    assert.deepEqual(latest.av, { freqs_hz: [1e6, 2e6], levels: [5, 15] });
    assert.deepEqual(latest.pk.freqs_hz, [1e6, 2e6, 40e6, 50e6]);
  },

  'a null level is no bin, and a detector first seen in an event is added'() {
    const store = new TraceStore();
    store.clear(['pk']);
    store.merge(event([1e6, 2e6], ['pk', 'rms'], [10, null], [7, 8]));
    assert.deepEqual(column(store, 'latest', 'pk'), [10, null]);
    assert.deepEqual(column(store, 'latest', 'rms'), [7, 8]);
    assert.deepEqual([...store.detectors], ['pk', 'rms']);
    assert.equal(store.minLevel, 7);
    assert.equal(store.maxLevel, 10);
  },

  'a band-A scan of many entries grows the arrays and stays in order'() {
    const store = new TraceStore();
    store.clear(['pk', 'av']);
    const perEntry = 3009;
    const entries = 12;
    const events = [];
    for (let pass = 1; pass <= 2; ++pass) {
      for (let e = 0; e < entries; ++e) {
        const freqs = [];
        const pk = [];
        const av = [];
        for (let i = 0; i < perEntry; ++i) {
          freqs.push(9e3 + (e * perEntry + i) * 47);
          pk.push(pass === 1 ? (i % 100) : 50);
          av.push(pass);
        }
        events.push({ ...event(freqs, ['pk', 'av'], pk, av), pass });
      }
    }
    const begin = performance.now();
    for (const one of events) store.merge(one);
    const took = performance.now() - begin;
    assert.equal(store.count, perEntry * entries);
    const f = axis(store);
    for (let i = 1; i < f.length; ++i) assert.ok(f[i] > f[i - 1], 'ascending at ' + i);
    const max = column(store, 'max', 'pk');
    assert.equal(max[99], 99);
    assert.equal(max[0], 50);
    assert.ok(column(store, 'latest', 'av').every((v) => v === 2));
    console.log('merging ' + events.length + ' events of ' + perEntry + ' bins (2 detectors): ' +
                took.toFixed(1) + ' ms');
  },

  'clear forgets the scan before'() {
    const store = new TraceStore();
    store.clear(['pk']);
    store.merge(event([1e6], ['pk'], [10]));
    store.clear(['qp']);
    assert.equal(store.count, 0);
    assert.deepEqual([...store.detectors], ['qp']);
    assert.deepEqual(exported(store, 'max'), { qp: { freqs_hz: [], levels: [] } });
  },
};

let failed = false;
for (const [name, run] of Object.entries(cases)) {
  try {
    run();
    console.log('ok: ' + name);
  } catch (failure) {
    console.log('FAILED: ' + name + ': ' + failure.message);
    failed = true;
  }
}
if (!failed) console.log('trace store: all checks passed');
process.exit(failed ? 1 : 0);
