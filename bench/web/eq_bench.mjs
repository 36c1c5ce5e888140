// The equaliser's audio-thread cost: the worklet's processor with 20 bands over 60 s of stereo
// noise in 128-frame blocks, beside a bare Direct Form I loop over the same arrays in the same run.
// Prints the real-time factor of each and their ratio (the processor's target: at most 1.5 times
// the bare loop). Run: node bench/web/eq_bench.mjs
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const here = dirname(fileURLToPath(import.meta.url));
globalThis.sampleRate = 48000;
const { SonvellaEq } = await import(join(here, "../../web/src/eq/eq-worklet.js"));

const RATE = 48000;
const SECONDS = 60;
const BLOCK = 128;
const BANDS = 20;
const frames = RATE * SECONDS;

// Same coefficients for both: peaks spread over the spectrum (RBJ cookbook, +3 dB, Q 1.4).
const coefs = [];
for (let i = 0; i < BANDS; i++) {
  const freq = 30 * 2 ** (i / 2);
  const A = 10 ** (3 / 40);
  const w0 = (2 * Math.PI * freq) / RATE;
  const alpha = Math.sin(w0) / (2 * 1.4);
  const a0 = 1 + alpha / A;
  coefs.push((1 + alpha * A) / a0, (-2 * Math.cos(w0)) / a0, (1 - alpha * A) / a0, (-2 * Math.cos(w0)) / a0, (1 - alpha / A) / a0);
}

let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
const left = Float32Array.from({ length: frames }, () => random() * 0.25);
const right = Float32Array.from({ length: frames }, () => random() * 0.25);

function runProcessor() {
  const proc = new SonvellaEq(undefined, RATE);
  proc.receive({ type: "chain", gain: 0.7, coefs, limit: true });
  const out = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
  let sum = 0;
  for (let at = 0; at < frames; at += BLOCK) {
    proc.process([[left.subarray(at, at + BLOCK), right.subarray(at, at + BLOCK)]], [out]);
    sum += out[0][0];
  }
  return sum;
}

// The reference: the same biquads in Direct Form I over the same arrays, nothing else.
function runBare() {
  const c = Float64Array.from(coefs);
  const state = new Float64Array(2 * BANDS * 4);
  const out = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
  const inputs = [left, right];
  let sum = 0;
  for (let at = 0; at < frames; at += BLOCK) {
    for (let ch = 0; ch < 2; ch++) {
      const input = inputs[ch];
      const output = out[ch];
      for (let i = 0; i < BLOCK; i++) {
        let v = input[at + i] * 0.7;
        for (let b = 0; b < BANDS; b++) {
          const k = b * 5;
          const s = (ch * BANDS + b) * 4;
          const y = c[k] * v + c[k + 1] * state[s] + c[k + 2] * state[s + 1] - c[k + 3] * state[s + 2] - c[k + 4] * state[s + 3];
          state[s + 1] = state[s];
          state[s] = v;
          state[s + 3] = state[s + 2];
          state[s + 2] = y;
          v = y;
        }
        output[i] = v;
      }
    }
    sum += out[0][0];
  }
  return sum;
}

function once(run) {
  const started = process.hrtime.bigint();
  run();
  return Number(process.hrtime.bigint() - started) / 1e9;
}

// Interleaved rounds, the best of each kept: a busy machine slows single runs, not the best one.
runBare();
runProcessor();
let bare = Infinity;
let processor = Infinity;
for (let round = 0; round < 3; round++) {
  bare = Math.min(bare, once(runBare));
  processor = Math.min(processor, once(runProcessor));
}
console.log(`60 s of 48 kHz stereo noise, ${BANDS} bands, ${BLOCK}-frame blocks`);
console.log(`bare Direct Form I loop: ${bare.toFixed(3)} s (${(SECONDS / bare).toFixed(0)}x real time)`);
console.log(`eq worklet processor:    ${processor.toFixed(3)} s (${(SECONDS / processor).toFixed(0)}x real time)`);
console.log(`ratio: ${(processor / bare).toFixed(2)} (target at most 1.50)`);
