import { describe, expect, it } from "vitest";
import { newBand, type EqBand } from "./eq";
import {
  arrowDragQ,
  bandKeyChange,
  bandReadout,
  bandSpan,
  bandwidthOf,
  curveGeometry,
  FIELD_RULES,
  meterLevels,
  meterSegments,
  newMeter,
  parseFieldNumber,
  qOfBandwidth,
  stepField,
  stepMeter,
  wheelQ,
} from "./panel_math";

const band = (fields: Partial<EqBand> = {}): EqBand => ({ ...newBand(), ...fields });

describe("curve geometry", () => {
  it.each([
    [100, false, 240, 200],
    [320, false, 320, 200],
    [600, false, 600, 252],
    [900, false, 900, 260],
    [400, true, 400, 260],
    [800, true, 800, 360],
    [1200, true, 1200, 460],
  ])("a panel %i px wide (wide %s) draws %i × %i", (available, wide, width, height) => {
    const geometry = curveGeometry(available, wide);
    expect([geometry.width, geometry.height]).toEqual([width, height]);
  });

  it("maps frequency and gain to the plot and back", () => {
    const g = curveGeometry(320, false);
    expect(g.xOf(1000 * 2 ** (-17.5 / 3))).toBeCloseTo(30);
    expect(g.xOf(1000 * 2 ** (13.5 / 3))).toBeCloseTo(308);
    expect(g.yOf(15)).toBeCloseTo(24);
    expect(g.yOf(-15)).toBeCloseTo(178);
    expect(g.yOf(40)).toBe(g.yOf(16));
    expect(g.freqAt(g.xOf(1234))).toBeCloseTo(1234);
    expect(g.gainAt(g.yOf(3))).toBeCloseTo(3);
    expect(g.inPlot(29, 100)).toBe(false);
    expect(g.inPlot(100, 100)).toBe(true);
  });
});

describe("band changes on the curve", () => {
  it.each<[string, Partial<EqBand>, string, boolean, boolean, Partial<EqBand> | null]>([
    ["Alt + Left widens Q a 12th of an octave", { q: 1 }, "ArrowLeft", false, true, { q: 1.06 }],
    ["Alt + Right narrows it", { q: 1 }, "ArrowRight", false, true, { q: 0.94 }],
    ["Shift + Right moves up a 6th of an octave", { freq: 1000 }, "ArrowRight", true, false, { freq: 1120 }],
    ["Left moves down a 24th, to 1 Hz below 1 kHz", { freq: 1000 }, "ArrowLeft", false, false, { freq: 972 }],
    ["Right stops at 20 kHz", { freq: 19900 }, "ArrowRight", true, false, { freq: 20000 }],
    ["Left stops at 10 Hz", { freq: 10.2 }, "ArrowLeft", true, false, { freq: 10 }],
    ["Alt + Left stops at Q 10", { q: 9.9 }, "ArrowLeft", true, true, { q: 10 }],
    ["Up raises the gain 0.5 dB", { gain: 1 }, "ArrowUp", false, false, { gain: 1.5 }],
    ["Shift + Down lowers it 2 dB, to -20 at most", { gain: -19 }, "ArrowDown", true, false, { gain: -20 }],
    ["Up does nothing to a pass kind", { type: "highPass" }, "ArrowUp", false, false, null],
    ["other keys do nothing", {}, "Home", false, false, null],
  ])("%s", (_, fields, key, shift, alt, expected) => expect(bandKeyChange(band(fields), key, shift, alt)).toEqual(expected));

  it("turns Q into bandwidth and back, and the width arrows double or halve it per 60 px", () => {
    expect(bandwidthOf(Math.SQRT2)).toBeCloseTo(1, 6);
    expect(qOfBandwidth(bandwidthOf(2.5))).toBeCloseTo(2.5, 9);
    expect(arrowDragQ(1, 0, "right")).toBe(1);
    expect(arrowDragQ(Math.SQRT2, 60, "right")).toBe(0.67); // 2 octaves
    expect(arrowDragQ(Math.SQRT2, 60, "left")).toBe(2.87); // half an octave
    expect(arrowDragQ(1, -1000, "right")).toBe(10);
    expect(arrowDragQ(1, 1000, "right")).toBe(0.1);
    const [low, high] = bandSpan(band({ freq: 1000, q: Math.SQRT2 }));
    expect([low, high].map(Math.round)).toEqual([707, 1414]);
  });

  it("turns the wheel into Q, within the limits", () => {
    expect(wheelQ(1, 100)).toBe(0.82);
    expect(wheelQ(1, -100)).toBe(1.22);
    expect(wheelQ(9, -1000)).toBe(10);
  });

  it("reads out the selected band", () => {
    expect(bandReadout(band({ freq: 1120, gain: 3, q: 1 }), 2)).toBe("3  PK  1.12 kHz  +3.0 dB  Q 1.00");
    expect(bandReadout(band({ type: "highPass", freq: 52.5, q: 0.7 }), 0)).toBe("1  HP  52.5 Hz  Q 0.70");
  });
});

describe("number fields", () => {
  it.each<[string, keyof typeof FIELD_RULES, number | null]>([
    ["2,5", "gain", 2.5],
    ["25", "gain", null],
    ["-20", "gain", -20],
    ["−3.25", "gain", -3.3],
    ["", "gain", null],
    ["1e1", "q", null],
    ["0x10", "freq", null],
    [" 440.04 ", "freq", 440],
    [".5", "q", 0.5],
    ["0.05", "q", null],
  ])("%j in the %s field gives %s", (text, field, expected) => expect(parseFieldNumber(text, FIELD_RULES[field])).toBe(expected));

  it("steps by adding or by a factor, clamped and rounded", () => {
    expect(stepField(2.5, 1, FIELD_RULES.gain)).toBe(2.6);
    expect(stepField(2.5, 10, FIELD_RULES.gain)).toBe(3.5);
    expect(stepField(19.5, 10, FIELD_RULES.gain)).toBe(20);
    expect(stepField(1000, 1, FIELD_RULES.freq)).toBe(1030);
    expect(stepField(1000, 24, FIELD_RULES.freq)).toBe(2000);
    expect(stepField(1, 20, FIELD_RULES.q)).toBe(2);
    expect(stepField(0.1, -5, FIELD_RULES.q)).toBe(0.1);
  });
});

describe("spectrum meter", () => {
  it("sums the bins' power around each column, and an empty column reads -72 dB", () => {
    const bins = new Float32Array(4096).fill(-Infinity);
    // At 48 kHz with an FFT of 8192 a bin is 5.86 Hz wide: 1 kHz sits in bin 171.
    bins[171] = -20;
    bins[172] = -20;
    const levels = meterLevels(bins, 48000, 8192);
    expect(levels[17]).toBeCloseTo(-20 + 10 * Math.log10(2), 6);
    expect(levels[16]).toBe(-72);
    expect(levels.every((level) => Number.isFinite(level))).toBe(true);
  });

  it("rises at once, falls 45 dB/s, holds peaks 350 ms, then drops them ever faster", () => {
    const meter = newMeter();
    const levels = (db: number) => meter.map(() => db);
    stepMeter(meter, levels(-10), 1 / 60);
    expect(meter[0]).toMatchObject({ level: -10, peak: -10 });
    stepMeter(meter, levels(-72), 0.1);
    expect(meter[0].level).toBeCloseTo(-14.5);
    expect(meter[0].peak).toBe(-10);
    stepMeter(meter, levels(-72), 5); // a long frame counts as 0.1 s
    expect(meter[0].level).toBeCloseTo(-19);
    stepMeter(meter, levels(-72), 0.1);
    stepMeter(meter, levels(-72), 0.1); // the hold is over
    const fallen = -10 - meter[0].peak;
    stepMeter(meter, levels(-72), 0.1);
    expect(-10 - meter[0].peak - fallen).toBeGreaterThan(fallen);
    expect(meter[0].peak).toBeGreaterThanOrEqual(meter[0].level);
  });

  it("lights the segments under the level and marks a peak above it in red", () => {
    expect(meterSegments({ level: -12, peak: -12, hold: 0, speed: 0 })).toEqual({ lit: 24, redPeak: -1 });
    expect(meterSegments({ level: -47, peak: -30, hold: 0, speed: 0 })).toEqual({ lit: 10, redPeak: 16 });
    expect(meterSegments({ level: -72, peak: -70, hold: 0, speed: 0 })).toEqual({ lit: 0, redPeak: -1 });
  });
});
