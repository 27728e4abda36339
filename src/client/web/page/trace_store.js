// The scan's traces in the web console's page: one frequency axis for every detector, in
// ascending order, and per detector the latest pass and the max-hold over the passes, as
// typed arrays, NaN where a detector has no bin. Trace events (new bins only) are merged by
// frequency: bins at known frequencies are updated in place, new ones appended (the usual
// case: entries arrive in ascending order) or merged in. Loaded before app.js; it defines
// the class ZumTraceStore on the global object and nothing else.
'use strict';

(() => {
  // Two bins closer than this are the same frequency.
  const kSameFrequencyHz = 0.5;

  class TraceStore {
    constructor() {
      this.clear([]);
    }

    clear(detectors) {
      this.detectors = detectors.slice();
      this.count = 0;
      this.freqs = new Float64Array(4096);
      this.latest = {};
      this.max = {};
      for (const det of this.detectors) {
        this.latest[det] = new Float64Array(4096).fill(NaN);
        this.max[det] = new Float64Array(4096).fill(NaN);
      }
      this.minLevel = Infinity;
      this.maxLevel = -Infinity;
      this.version = 0;
    }

    addDetector(det) {
      if (this.latest[det]) return;
      this.detectors.push(det);
      this.latest[det] = new Float64Array(this.freqs.length).fill(NaN);
      this.max[det] = new Float64Array(this.freqs.length).fill(NaN);
    }

    // Room for `needed` bins, keeping the first this.count.
    reserve(needed) {
      if (needed <= this.freqs.length) return;
      let size = this.freqs.length;
      while (size < needed) size *= 2;
      const grow = (old, fill) => {
        const array = new Float64Array(size);
        if (fill !== undefined) array.fill(fill, this.count);
        array.set(old.subarray(0, this.count));
        return array;
      };
      this.freqs = grow(this.freqs);
      for (const det of this.detectors) {
        this.latest[det] = grow(this.latest[det], NaN);
        this.max[det] = grow(this.max[det], NaN);
      }
    }

    // The first index whose frequency is not below f - kSameFrequencyHz.
    lowerBound(f) {
      let low = 0;
      let high = this.count;
      const target = f - kSameFrequencyHz;
      while (low < high) {
        const middle = (low + high) >>> 1;
        if (this.freqs[middle] < target) low = middle + 1;
        else high = middle;
      }
      return low;
    }

    // Merges one trace event: bins at known frequencies are updated in place, new ones are
    // appended (the usual case: entries arrive in ascending order) or merged in.
    merge(event) {
      const freqs = event.freqs_hz || [];
      const n = freqs.length;
      if (n === 0) return;
      const detectors = event.detectors || [];
      for (const det of detectors) this.addDetector(det);
      let order = null;
      for (let i = 1; i < n; ++i) {
        if (freqs[i] < freqs[i - 1]) {
          order = Array.from(freqs.keys()).sort((a, b) => freqs[a] - freqs[b]);
          break;
        }
      }
      const at = (i) => (order ? order[i] : i);
      const levelOf = (k, i) => {
        const value = event.levels[k] ? event.levels[k][at(i)] : null;
        return value === null || value === undefined ? NaN : value;
      };

      // Where each bin goes: an existing index, or -1 for a new frequency.
      const targets = new Int32Array(n);
      let inserts = 0;
      let j = this.lowerBound(freqs[at(0)]);
      for (let i = 0; i < n; ++i) {
        const f = freqs[at(i)];
        while (j < this.count && this.freqs[j] < f - kSameFrequencyHz) ++j;
        if (j < this.count && Math.abs(this.freqs[j] - f) <= kSameFrequencyHz) {
          targets[i] = j;
        } else {
          targets[i] = -1;
          ++inserts;
        }
      }
      if (inserts === n && (this.count === 0 || freqs[at(0)] > this.freqs[this.count - 1] + kSameFrequencyHz)) {
        // All new and above everything: append.
        this.reserve(this.count + n);
        for (let i = 0; i < n; ++i) {
          this.freqs[this.count + i] = freqs[at(i)];
          targets[i] = this.count + i;
        }
        this.count += n;
      } else if (inserts > 0) {
        this.insertNew(freqs, at, targets, inserts);
      }

      for (let k = 0; k < detectors.length; ++k) {
        const latest = this.latest[detectors[k]];
        const max = this.max[detectors[k]];
        for (let i = 0; i < n; ++i) {
          const level = levelOf(k, i);
          const index = targets[i];
          latest[index] = level;
          if (!(max[index] >= level)) max[index] = level;
          if (level < this.minLevel) this.minLevel = level;
          if (level > this.maxLevel) this.maxLevel = level;
        }
      }
      ++this.version;
    }

    // Merges the bins of `targets` -1 into the sorted axis and fills in their indices.
    insertNew(freqs, at, targets, inserts) {
      const total = this.count + inserts;
      this.reserve(total);
      const oldCount = this.count;
      const oldFreqs = this.freqs.slice(0, oldCount);
      const oldLatest = {};
      const oldMax = {};
      for (const det of this.detectors) {
        oldLatest[det] = this.latest[det].slice(0, oldCount);
        oldMax[det] = this.max[det].slice(0, oldCount);
      }
      const newBins = [];
      const isNew = new Uint8Array(targets.length);
      for (let i = 0; i < targets.length; ++i) {
        if (targets[i] < 0) {
          newBins.push(i);
          isNew[i] = 1;
        }
      }
      const remap = new Int32Array(oldCount);
      let a = 0;
      let b = 0;
      for (let out = 0; out < total; ++out) {
        const takeOld = b >= newBins.length ||
          (a < oldCount && oldFreqs[a] < freqs[at(newBins[b])]);
        if (takeOld) {
          this.freqs[out] = oldFreqs[a];
          for (const det of this.detectors) {
            this.latest[det][out] = oldLatest[det][a];
            this.max[det][out] = oldMax[det][a];
          }
          remap[a++] = out;
        } else {
          this.freqs[out] = freqs[at(newBins[b])];
          for (const det of this.detectors) {
            this.latest[det][out] = NaN;
            this.max[det][out] = NaN;
          }
          targets[newBins[b++]] = out;
        }
      }
      for (let i = 0; i < targets.length; ++i) {
        // Bins found at old indices move with the merge (new ones got theirs above).
        if (!isNew[i]) targets[i] = remap[targets[i]];
      }
      this.count = total;
    }

    // {det: {freqs_hz: [...], levels: [...]}} of the bins each detector has.
    export(which) {
      const result = {};
      for (const det of this.detectors) {
        const levels = which[det];
        const out = { freqs_hz: [], levels: [] };
        for (let i = 0; i < this.count; ++i) {
          if (Number.isNaN(levels[i])) continue;
          out.freqs_hz.push(this.freqs[i]);
          out.levels.push(levels[i]);
        }
        result[det] = out;
      }
      return result;
    }
  }

  globalThis.ZumTraceStore = TraceStore;
})();
