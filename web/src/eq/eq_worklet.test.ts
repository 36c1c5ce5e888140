import { beforeAll, describe, expect, it, vi } from "vitest";
import { biquadCoefficients } from "./eq";
import type * as Worklet from "./eq-worklet.js";

const RATE = 48000;
const registerProcessor = vi.fn();
let worklet: typeof Worklet;

beforeAll(async () => {
  // As on the audio thread: the registration function and the sample rate are globals.
  Object.assign(globalThis, { registerProcessor, sampleRate: RATE });
  worklet = await import("./eq-worklet.js");
});

function processor() {
  const proc = new worklet.SonvellaEq();
  const messages: unknown[] = [];
  proc.port = { postMessage: (message) => messages.push(message), onmessage: null };
  return { proc, messages };
}

/** Runs input channels through in 128-frame blocks; answers the output channels. */
function render(proc: Worklet.SonvellaEq, input: Float32Array[], between?: (block: number) => void) {
  const length = input[0].length;
  const out = [new Float32Array(length), new Float32Array(length)];
  for (let at = 0, block = 0; at < length; at += 128, block++) {
    between?.(block);
    const inBlock = input.map((channel) => channel.slice(at, at + 128));
    const outBlock = [new Float32Array(128), new Float32Array(128)];
    proc.process([inBlock], [outBlock]);
    out[0].set(outBlock[0].subarray(0, Math.min(128, length - at)), at);
    out[1].set(outBlock[1].subarray(0, Math.min(128, length - at)), at);
  }
  return out;
}

const sine = (freq: number, seconds: number, amplitude = 1) =>
  Float32Array.from({ length: Math.round(seconds * RATE) }, (_, i) => amplitude * Math.sin((2 * Math.PI * freq * i) / RATE));
const noise = (length: number) => Float32Array.from({ length }, (_, i) => Math.sin(i * 12.9898) * 0.8);
const chainOf = (bands: Parameters<typeof biquadCoefficients>[0][], gain = 1, limit = true) => ({
  type: "chain",
  gain,
  limit,
  coefs: bands.flatMap((band) => {
    const c = biquadCoefficients(band, RATE);
    return [c.b0, c.b1, c.b2, c.a1, c.a2];
  }),
});
const boost = (gain: number, freq = 1000, q = 1) => ({ type: "peak" as const, freq, gain, q, on: true });

describe("eq worklet", () => {
  it("registers its processor where the audio thread offers registration", () => {
    expect(registerProcessor).toHaveBeenCalledWith("sonvella-eq", worklet.SonvellaEq);
  });

  it("passes the input bit for bit, delayed by the look-ahead, with the EQ off", () => {
    const { proc } = processor();
    const input = noise(1024);
    const [left, right] = render(proc, [input, input]);
    const delay = proc.limiter.lookahead - 1;
    expect(proc.limiter.lookahead).toBe(72);
    expect(Array.from(left.subarray(delay))).toEqual(Array.from(input.subarray(0, 1024 - delay)));
    expect(Array.from(right.subarray(0, delay)).every((x) => x === 0)).toBe(true);
  });

  it("keeps a boosted full-scale sine under the threshold without clip messages", () => {
    const { proc, messages } = processor();
    proc.receive(chainOf([boost(6)]));
    const [left] = render(proc, [sine(1000, 0.5)]);
    expect(Math.max(...left.map(Math.abs))).toBeLessThanOrEqual(0.966 + 1e-6);
    expect(messages).toEqual([]);
  });

  it("reports clipping at most every 100 ms with the limiter off", () => {
    const { proc } = processor();
    const blocksWithClip: number[] = [];
    proc.port = { postMessage: () => blocksWithClip.push(block), onmessage: null };
    let block = 0;
    render(proc, [sine(1000, 0.5, 1.5)], (b) => (block = b));
    expect(blocksWithClip.length).toBeGreaterThan(1);
    const every = Math.ceil(0.1 * RATE / 128);
    for (let i = 1; i < blocksWithClip.length; i++) expect(blocksWithClip[i] - blocksWithClip[i - 1]).toBeGreaterThanOrEqual(every);
  });

  it("fades to the last of many chains within 512 samples of the first", () => {
    const { proc } = processor();
    for (let i = 0; i < 100; i++) proc.receive(chainOf([boost(i / 10)]));
    render(proc, [noise(640)]);
    expect(proc.next).toBeNull();
    expect(proc.cur.coefs[0]).toBeCloseTo(biquadCoefficients(boost(9.9), RATE).b0, 12);
  });

  it("processes mono input identically on both channels; no channels give silence", () => {
    const { proc } = processor();
    proc.receive(chainOf([boost(4, 300)]));
    const [left, right] = render(proc, [noise(1024)]);
    expect(Array.from(left)).toEqual(Array.from(right));
    const out = [new Float32Array(128).fill(5), new Float32Array(128).fill(5)];
    proc.process([[]], [out]);
    expect(out.every((channel) => channel.every((x) => x === 0))).toBe(true);
  });

  it("glides the volume with a 5 ms time constant", () => {
    const { proc } = processor();
    proc.receive({ type: "volume", value: 0 });
    const frames = (n: number) => proc.process([[new Float32Array(n)]], [[new Float32Array(n), new Float32Array(n)]]);
    frames(240); // 5 ms
    expect(proc.volume).toBeCloseTo(Math.exp(-1), 2);
    frames(960); // 25 ms in all
    expect(proc.volume).toBeCloseTo(0.007, 3);
  });

  it("ignores a chain holding a non-finite number and recovers a band state that blew up", () => {
    const { proc } = processor();
    proc.receive(chainOf([boost(6)]));
    render(proc, [noise(1024)]);
    const playing = proc.cur;
    for (const bad of [{ ...chainOf([boost(3)]), gain: NaN }, { ...chainOf([boost(3)]), coefs: [1, 0, 0, NaN, 0] }, { type: "chain", gain: 1, coefs: [1, 2] }])
      proc.receive(bad);
    expect(proc.next).toBeNull();
    expect(proc.cur).toBe(playing);
    playing.state[0] = Infinity;
    const [left] = render(proc, [noise(1024)]);
    expect(left.every(Number.isFinite)).toBe(true);
    expect(Math.max(...left.slice(512).map(Math.abs))).toBeGreaterThan(0.1);
  });

  it("limits one frame at a time outside an audio thread", () => {
    const limiter = new worklet.Limiter(44100);
    expect(limiter.lookahead).toBe(66);
    limiter.enabled = true;
    let worst = 0;
    for (let i = 0; i < 2000; i++) {
      const frame = [i % 50 === 0 ? 4 : 0.5, -0.5];
      limiter.process(frame);
      worst = Math.max(worst, Math.abs(frame[0]), Math.abs(frame[1]));
    }
    expect(worst).toBeLessThanOrEqual(0.966 + 1e-9);
  });
});
