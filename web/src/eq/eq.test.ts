import { describe, expect, it } from "vitest";
import {
  autoPreamp,
  bandResponse,
  biquadCoefficients,
  clampBand,
  curveResponse,
  EQ_PRESETS,
  formatEqText,
  IDENTITY,
  parseEqText,
  peakPreamp,
  readProfiles,
  type EqBand,
} from "./eq";

const preset = (name: string) => EQ_PRESETS.find((p) => p.name === name)!.bands;

describe("preamps", () => {
  it.each([
    ["Bass boost", -6.0, -0.7],
    ["Treble boost", -5.0, -2.4],
    ["Loudness", -6.0, -1.4],
    ["Rock", -4.0, -1.5],
    ["Less bass", 0, 0],
  ])("%s: peak %f dB, automatic %f dB", (name, peak, auto) => {
    expect(peakPreamp(preset(name))).toBeCloseTo(peak, 5);
    expect(autoPreamp(preset(name))).toBeCloseTo(auto, 5);
  });
});

describe("coefficients", () => {
  it("gives a peak its gain at its centre", () => {
    for (const [freq, gain, q] of [[1000, 6, 1], [60, -12, 4], [12000, 20, 0.3]]) {
      const c = biquadCoefficients({ type: "peak", freq, gain, q, on: true }, 48000);
      expect(Math.abs(bandResponse(c, freq, 48000) - gain)).toBeLessThan(0.01);
    }
  });

  it("is the identity for bands that do nothing or cannot be computed", () => {
    const band = (fields: Partial<EqBand>): EqBand => ({ type: "peak", freq: 1000, gain: 6, q: 1, on: true, ...fields });
    for (const fields of [
      { on: false },
      { gain: 0 },
      { freq: 24000 },
      { freq: 0 },
      { q: 0 },
      { q: -1 },
      { q: NaN },
      { gain: Infinity },
      { gain: 1e308 },
      { freq: NaN },
    ])
      expect(biquadCoefficients(band(fields), 44100), JSON.stringify(fields)).toEqual(IDENTITY);
    expect(curveResponse([band({ freq: 24000 })], [1000], 44100)).toEqual([0]);
    expect(curveResponse([band({})], [30000], 48000)[0]).toBeNaN();
  });

  it("clamps stored and edited numbers to the limits", () => {
    expect(clampBand({ type: "lowPass", freq: 5, gain: 30, q: 50, on: true })).toEqual({
      type: "lowPass",
      freq: 10,
      gain: 0,
      q: 10,
      on: true,
    });
    const profiles = readProfiles([
      { id: "a", name: "Wild", preamp: 99, bands: [{ type: "peak", freq: 1000, gain: 1e9, q: 0, on: true }] },
      { id: "b", name: "My EQ", preamp: null, bands: [] },
      { id: 3, name: "No id", bands: [] },
      { id: "c", name: "Bad band", preamp: "x", bands: [{ type: "notch", freq: 1, gain: 0, q: 1, on: true }] },
    ]);
    expect(profiles.map((p) => p.id)).toEqual(["a", "c"]);
    expect(profiles[0]).toMatchObject({ preamp: 10, bands: [{ gain: 20, q: 0.1 }] });
    expect(profiles[1]).toMatchObject({ preamp: null, bands: [] });
    expect(readProfiles({ not: "a list" })).toEqual([]);
  });
});

describe("parametric-EQ text", () => {
  it("reads AutoEq lines, refusing what the EQ can't play", () => {
    const text = [
      "Preamp: -6,2 dB",
      "Preamp: -1 dB",
      "Filter 1: ON LSC Fc 105 Hz Gain 6,4 dB Q 0.70",
      "Filter 2: ON LSC 12dB Fc 105 Hz Gain 6 dB",
      "Filter 3: ON PK Fc 1000 Hz Gain 3 dB",
      "Filter 4: ON PK Fc 1000 Hz Gain 3 dB BW Oct 1",
      "Filter 5: OFF HPQ Fc 60 Hz Q 0.7",
      "Filter 6: ON PK Fc 5 Hz Gain 3 dB Q 1",
      "# a comment",
      "",
      "Something else",
    ].join("\r\n");
    const { bands, preamp, skipped } = parseEqText(text);
    expect(preamp).toBeCloseTo(-7.2, 10);
    expect(bands[0]).toMatchObject({ type: "lowShelf", freq: 105, gain: 6.4, q: 0.7, on: true });
    expect(bands[1].q).toBeCloseTo(Math.SQRT2, 3);
    expect(bands[2]).toMatchObject({ type: "highPass", freq: 60, gain: 0, on: false });
    expect(skipped).toEqual([
      "Filter 2: ON LSC 12dB Fc 105 Hz Gain 6 dB",
      "Filter 3: ON PK Fc 1000 Hz Gain 3 dB",
      "Filter 6: ON PK Fc 5 Hz Gain 3 dB Q 1",
      "Something else",
    ]);
  });

  it("skips bands beyond the twentieth and unreadable preamps", () => {
    const lines = Array.from({ length: 22 }, (_, i) => `Filter ${i + 1}: ON PK Fc ${100 + i} Hz Gain 1 dB Q 1`);
    const { bands, skipped, preamp } = parseEqText(["Preamp: x dB", ...lines].join("\n"));
    expect(bands.length).toBe(20);
    expect(skipped.length).toBe(3);
    expect(preamp).toBeNull();
  });

  it("writes text that reads back", () => {
    const profile = {
      preamp: -4,
      bands: [
        { type: "highPass" as const, freq: 60, gain: 0, q: 0.7, on: true },
        { type: "peak" as const, freq: 2500, gain: -3.25, q: 1.414, on: false },
        { type: "lowShelf" as const, freq: 87.25, gain: 4, q: 0.7, on: true },
      ],
    };
    const text = formatEqText(profile);
    expect(text).toBe(
      "Preamp: -4.0 dB\n" +
        "Filter 1: ON HPQ Fc 60 Hz Q 0.70\n" +
        "Filter 2: OFF PK Fc 2500 Hz Gain -3.3 dB Q 1.41\n" +
        "Filter 3: ON LSC Fc 87.3 Hz Gain 4.0 dB Q 0.70\n",
    );
    expect(parseEqText(text).bands.map((b) => b.type)).toEqual(["highPass", "peak", "lowShelf"]);
  });
});
