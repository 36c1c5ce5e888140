import { describe, expect, it } from "vitest";
import { changedSomething, discsMoved, matchSummary, numbersText, songPlace, type MatchedEntry } from "./matched_albums";

const entry = (change: Partial<MatchedEntry>): MatchedEntry => ({
  album: { id: "a", name: "A", artist: "X" },
  releaseMbid: "mb",
  releaseTitle: "A",
  mode: "auto",
  appliedAt: "2026-03-05T10:00:00Z",
  before: { name: "A", artist: "X", year: 1999 },
  after: { name: "A", artist: "X", year: 1999 },
  changed: {},
  songs: [],
  ...change,
});
const song = (before: object, after: object) => ({ trackId: "t", before, after });

describe("what a match changed", () => {
  it.each([
    [{}, false, "Nothing changed."],
    [{ songs: null }, true, "Song details weren’t kept."],
    [{ coverAdded: true }, true, "Added the cover."],
    [{ after: { name: "B", artist: "X", year: 2001 } }, true, "Changed the album name and the year."],
    [
      { changed: { titles: 3, artists: 1 }, songs: [song({ title: "a" }, { title: "b" })], coverAdded: true },
      true,
      "Changed 3 titles and 1 song artist. Added the cover.",
    ],
    [{ changed: { trackNumbers: 2, discNumbers: 1 }, after: { name: "A", artist: "Y", year: 1999 } }, true, "Changed 2 track numbers, 1 disc number and the album artist."],
  ])("%j: changed %s, %s", (change, changed, summary) => {
    expect(changedSomething(entry(change))).toBe(changed);
    expect(matchSummary(entry(change))).toBe(summary);
  });

  it("discs moved only between two known disc numbers", () => {
    expect(discsMoved(entry({ songs: [song({ discNo: 3 }, { discNo: 1 })] }))).toBe(true);
    expect(discsMoved(entry({ songs: [song({ discNo: null }, { discNo: 1 })] }))).toBe(false);
  });

  it.each([
    [{ trackNo: 3, discNo: 1 }, "1-03", "Disc 1, track 3"],
    [{ trackNo: 12 }, "12", "No disc, track 12"],
    [{ discNo: 2 }, "", "Disc 2, track none"],
  ])("%j is at %j", (facts, place, numbers) => {
    expect(songPlace(facts)).toBe(place);
    expect(numbersText(facts)).toBe(numbers);
  });
});
