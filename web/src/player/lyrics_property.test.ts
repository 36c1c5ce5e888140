// Lyrics a person pastes or a server sends: any text is told LRC or plain, and stamping a line
// keeps the text around it and the caret within it.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { lyricsRecord } from "../own/records";
import { checkProperty, PROPERTY_TIMEOUT_MS, readsOrRefuses, textOf } from "../testing/outside_input";
import { isSyncedLrc, lyricsBody, stampLine } from "./lyrics";

// LRC's minutes have at most three digits: positions up to 999 minutes.
const LONGEST_S = 999 * 60;
const lrc = textOf(["[", "]", "00:", "01:23.45", "999:99.999", ":", ".", "\n", "\r\n", " ", "[ar:x]", "<00:01.00>", "\t"]);

describe("LRC from outside", () => {
  it("any text is synced or plain, never both, and stamping a line keeps the caret inside the text", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    checkProperty(fc.tuple(lrc, fc.integer({ min: -5, max: 5000 }), fc.double({ min: 0, max: LONGEST_S, maxExcluded: true, noNaN: true })),
      ([text, caret, seconds]) => {
        const body = readsOrRefuses(() => lyricsBody(text))!;
        expect((body.synced === null) !== (body.plain === null)).toBe(true);
        expect(body.synced !== null).toBe(readsOrRefuses(() => isSyncedLrc(text.trim())));
        const stamped = readsOrRefuses(() => stampLine(text, caret, seconds))!;
        expect(stamped.caret).toBeGreaterThanOrEqual(0);
        expect(stamped.caret).toBeLessThanOrEqual(stamped.text.length);
        expect(isSyncedLrc(stamped.text)).toBe(true);
      });
  });

  it("a server's lines of any text and time make a record whose LRC is synced", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    const line = fc.record({ text: lrc, timeMs: fc.option(fc.integer({ min: 0, max: LONGEST_S * 1000 - 1 }), { nil: undefined }) });
    checkProperty(fc.tuple(fc.array(line, { maxLength: 20 }), fc.boolean()), ([lines, synced]) => {
      const record = readsOrRefuses(() => lyricsRecord(lines, synced))!;
      if (record.lrc !== null) expect(isSyncedLrc(record.lrc)).toBe(true);
    });
  });
});
