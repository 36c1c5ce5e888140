import { describe, expect, it } from "vitest";
import { appliedDate, matchedLineText, shownMatch } from "./matched_line";

const applied = { releaseMbid: "0b5ab0cd-1111-2222-3333-444455556666", title: "Harbor Lights", appliedAt: "2026-03-05T10:00:00", mode: "manual", canUndo: true };
const now = new Date("2026-12-15T12:00:00");

describe("the matched line", () => {
  it.each([
    ["2026-03-05T10:00:00", "March 5"],
    ["2024-11-30T10:00:00", "November 30, 2024"],
    ["not a date", ""],
  ])("an applied date %s reads %j", (when, text) => expect(appliedDate(when, now)).toBe(text));

  it.each([
    ["confirmed", applied, true],
    ["auto", applied, true],
    ["suggested", applied, false],
    ["confirmed", null, false],
  ] as const)("a %s state with %j shows a line: %s", (status, given, shown) => {
    expect(shownMatch({ status, applied: given }) !== null).toBe(shown);
  });

  it("names the source, the date, and who matched it", () => {
    expect(matchedLineText(applied, false, now)).toEqual({ text: "Tags from MusicBrainz, March 5", tooltip: "Matched by you. Opens the release on MusicBrainz" });
    expect(matchedLineText({ ...applied, mode: "auto" }, true, now).text).toBe("Tags in your Kestle from MusicBrainz, March 5");
  });
});
