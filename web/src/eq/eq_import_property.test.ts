// An EQ preset file from anywhere, or stored profiles someone edited: any text gives bands within
// the limits and the lines it skipped; any stored value gives profiles within the limits.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { checkProperty, PROPERTY_TIMEOUT_MS, readsOrRefuses, textOf } from "../testing/outside_input";
import { EQ_LIMITS, parseEqText, readProfiles, type EqBand } from "./eq";

const eqText = textOf(["Preamp: ", "-6.5 dB", "Filter 1: ", "ON ", "OFF ", "PK ", "LSC ", "HSC ", "LPQ ", "HPQ ", "Fc ",
  "1000 Hz", " Gain ", "3,5 dB", " Q ", "0.71", "BW Oct ", "1e999", "NaN", "-", "\n", "\r\n", "#", " ", "\t"]);

function withinLimits(band: EqBand) {
  expect(band.freq).toBeGreaterThanOrEqual(EQ_LIMITS.freq.min);
  expect(band.freq).toBeLessThanOrEqual(EQ_LIMITS.freq.max);
  expect(band.gain).toBeGreaterThanOrEqual(EQ_LIMITS.gain.min);
  expect(band.gain).toBeLessThanOrEqual(EQ_LIMITS.gain.max);
  expect(band.q).toBeGreaterThanOrEqual(EQ_LIMITS.q.min);
  expect(band.q).toBeLessThanOrEqual(EQ_LIMITS.q.max);
}

describe("EQ presets from outside", () => {
  it("any text imports as bands within the limits, a finite preamp or none, and the lines skipped", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    checkProperty(fc.oneof(eqText, fc.string({ unit: "grapheme", maxLength: 100 })), (text) => {
      const imported = readsOrRefuses(() => parseEqText(text))!;
      expect(imported.bands.length).toBeLessThanOrEqual(EQ_LIMITS.bands);
      imported.bands.forEach(withinLimits);
      if (imported.preamp !== null) expect(Number.isFinite(imported.preamp)).toBe(true);
    });
  });

  it("any stored value reads as profiles within the limits", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    const band = fc.record({ type: fc.oneof(fc.constantFrom("peak", "lowShelf", "highPass"), fc.jsonValue()),
      freq: fc.oneof(fc.double(), fc.jsonValue()), gain: fc.double(), q: fc.double(), on: fc.oneof(fc.boolean(), fc.jsonValue()) },
      { requiredKeys: [] });
    const profile = fc.record({ id: fc.oneof(fc.string(), fc.jsonValue()), name: fc.oneof(fc.constantFrom("My EQ", "Mine"), fc.jsonValue()),
      preamp: fc.oneof(fc.double(), fc.jsonValue()), bands: fc.oneof(fc.array(band, { maxLength: 30 }), fc.jsonValue()) },
      { requiredKeys: [] });
    checkProperty(fc.oneof(fc.array(fc.oneof(profile, fc.jsonValue()), { maxLength: 5 }), fc.jsonValue()), (value) => {
      for (const read of readsOrRefuses(() => readProfiles(value))!) {
        expect(read.bands.length).toBeLessThanOrEqual(EQ_LIMITS.bands);
        read.bands.forEach(withinLimits);
      }
    });
  });
});
