// The equaliser's worklet on a real audio thread: Chromium's OfflineAudioContext at 48 kHz loads
// the hashed eq-worklet the program serves, and its output is measured against responses this test
// computes itself (RBJ cookbook biquads, evaluated on the unit circle).
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, startProgram } from "./program.mjs";

const TIMEOUT = { timeout: 120_000 };
const RATE = 48000;

let program;
let browser;
let page;
let workletUrl;

function biquad(type, freq, gain, q) {
  const A = 10 ** (gain / 40);
  const w0 = (2 * Math.PI * freq) / RATE;
  const cos = Math.cos(w0);
  const alpha = Math.sin(w0) / (2 * q);
  const s = 2 * Math.sqrt(A) * alpha;
  const k = {
    peak: [1 + alpha * A, -2 * cos, 1 - alpha * A, 1 + alpha / A, -2 * cos, 1 - alpha / A],
    lowShelf: [A * (A + 1 - (A - 1) * cos + s), 2 * A * (A - 1 - (A + 1) * cos), A * (A + 1 - (A - 1) * cos - s),
      A + 1 + (A - 1) * cos + s, -2 * (A - 1 + (A + 1) * cos), A + 1 + (A - 1) * cos - s],
    highPass: [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2, 1 + alpha, -2 * cos, 1 - alpha],
  }[type];
  const [b0, b1, b2, a0, a1, a2] = k;
  return [b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0];
}

// |H(e^jw)|² of one biquad, in dB.
function responseDb([b0, b1, b2, a1, a2], f) {
  const w = (2 * Math.PI * f) / RATE;
  const re = (c0, c1, c2) => c0 + c1 * Math.cos(w) + c2 * Math.cos(2 * w);
  const im = (c1, c2) => -(c1 * Math.sin(w) + c2 * Math.sin(2 * w));
  const num = re(b0, b1, b2) ** 2 + im(b1, b2) ** 2;
  const den = re(1, a1, a2) ** 2 + im(a1, a2) ** 2;
  return 10 * Math.log10(num / den);
}

before(async () => {
  const dist = process.env.SONVELLA_WEB_DIST;
  assert.ok(dist, "SONVELLA_WEB_DIST names the built page");
  const name = readdirSync(join(dist, "assets")).find((file) => /^eq-worklet-[\w-]+\.js$/.test(file));
  assert.ok(name, "the build ships the worklet hashed and unbundled");
  workletUrl = `/assets/${name}`;
  program = await startProgram();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(program.address);
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function render(length, chain, kind) {
  return page.evaluate(async ({ url, rate, length, chain, kind }) => {
    const context = new OfflineAudioContext(2, length, rate);
    await context.audioWorklet.addModule(url);
    const node = new AudioWorkletNode(context, "sonvella-eq", {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
      channelCount: 2, channelCountMode: "explicit", channelInterpretation: "speakers",
    });
    const clips = [];
    node.port.onmessage = (event) => clips.push(event.data);
    const buffer = context.createBuffer(2, length, rate);
    const samples = buffer.getChannelData(0);
    if (kind.impulseAt !== undefined) samples[kind.impulseAt] = kind.amplitude;
    if (kind.sine !== undefined) for (let i = 0; i < length; i++) samples[i] = Math.sin((2 * Math.PI * kind.sine * i) / rate);
    if (kind.noise) for (let i = 0; i < length; i++) samples[i] = Math.sin(i * 12.9898) * 0.9;
    buffer.getChannelData(1).set(samples);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(node);
    node.connect(context.destination);
    source.start();
    context.suspend(128 / rate).then(async () => {
      node.port.postMessage(chain);
      await new Promise((resolve) => setTimeout(resolve, 50));
      await context.resume();
    });
    const rendered = await context.startRendering();
    await new Promise((resolve) => setTimeout(resolve, 150));
    return { left: Array.from(rendered.getChannelData(0)), right: Array.from(rendered.getChannelData(1)), clips };
  }, { url: workletUrl, rate: RATE, length, chain, kind });
}

const LOOKAHEAD = Math.round(0.0015 * RATE);

test("an impulse through a peak, a shelf and a high-pass matches their response within 0.1 dB", TIMEOUT, async () => {
  const bands = [biquad("peak", 1000, 6, 1.2), biquad("lowShelf", 200, -4, 0.7), biquad("highPass", 40, 0, 0.7)];
  const impulseAt = 2048; // well after the 512-sample fade from the first quantum
  const amplitude = 0.1;
  const length = impulseAt + 32768;
  const { left } = await render(length, { type: "chain", gain: 1, coefs: bands.flat(), limit: false }, { impulseAt, amplitude });
  const start = impulseAt + LOOKAHEAD - 1;
  const h = left.slice(start).map((x) => x / amplitude);
  for (let i = 0; i < 30; i++) {
    const f = 20 * 1000 ** (i / 29);
    const w = (2 * Math.PI * f) / RATE;
    let re = 0;
    let im = 0;
    h.forEach((x, n) => {
      re += x * Math.cos(w * n);
      im -= x * Math.sin(w * n);
    });
    const measured = 10 * Math.log10(re * re + im * im);
    const expected = bands.reduce((sum, band) => sum + responseDb(band, f), 0);
    assert.ok(Math.abs(measured - expected) <= 0.1, `${f.toFixed(1)} Hz: ${measured.toFixed(3)} dB, expected ${expected.toFixed(3)} dB`);
  }
});

test("a full-scale sine boosted 20 dB stays under the limiter's threshold and sends no clip", TIMEOUT, async () => {
  const { left, right, clips } = await render(RATE, { type: "chain", gain: 1, coefs: biquad("peak", 1000, 20, 1), limit: true }, { sine: 1000 });
  // Before the chain lands (the first quantum and the look-ahead) the sine passes untouched.
  const after = (samples) => samples.slice(1024).map(Math.abs);
  const peak = Math.max(...after(left), ...after(right));
  assert.ok(peak <= 0.966 + 1e-6, `peak ${peak}`);
  assert.ok(peak > 0.9, `the boost reaches the threshold (${peak})`);
  assert.deepEqual(clips, []);
});

test("twenty bands of +20 dB at Q 10 stay finite", TIMEOUT, async () => {
  const coefs = Array.from({ length: 20 }, (_, i) => biquad("peak", 25 * 1.4 ** i, 20, 10)).flat();
  const { left, right } = await render(RATE / 2, { type: "chain", gain: 1, coefs, limit: true }, { noise: true });
  assert.ok(left.every(Number.isFinite) && right.every(Number.isFinite));
  assert.ok(Math.max(...left.slice(1024).map(Math.abs)) <= 0.966 + 1e-6);
});
