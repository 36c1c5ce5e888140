import { describe, expect, it } from "vitest";
import { albumDetailLine, intoFolder, otherRipsMark, preEmphasisSentence } from "./album_texts";
import type { AlbumMeta } from "./types";

const album = (change: Partial<AlbumMeta>): AlbumMeta => ({
  source: "musicbrainz",
  close: false,
  releaseId: "r",
  title: "T",
  artist: "A",
  date: null,
  originalDate: null,
  country: null,
  genre: null,
  label: null,
  catalogNumber: null,
  tracks: [],
  ...change,
});

describe("album texts", () => {
  it.each([
    [{}, ""],
    [{ date: "1999-03-01", originalDate: "1998", genre: "Rock", label: "Ace", catalogNumber: "CH 1", country: "GB" }, "1998 · Rock · Ace CH 1 · GB 1999"],
    [{ date: "1999-03-01", country: "GB" }, "1999 · GB"],
    [{ catalogNumber: "CH 1", date: "2001" }, "2001 · CH 1"],
  ])("the detail line of %j is %j", (change, line) => {
    expect(albumDetailLine(album(change))).toBe(line);
  });

  it.each([
    ["/home/u/Music/Rips", "flac", "A", "T", "Music/Rips/A - T"],
    ["/home/u/Music/", "mp3", "", "", "u/Music/Unknown Artist - Unknown Album (MP3)"],
    ["C:\\Users\\u\\Music", "aac", "A", "T", "u/Music/A - T (AAC)"],
  ])("%s in %s goes into %s", (folder, format, artist, title, into) => {
    expect(intoFolder({ folder, format }, { artist, title })).toBe(into);
  });

  it("writes the count of other rips with separators", () => {
    expect(otherRipsMark(12345)).toBe("Checked against 12,345 other rips of this CD, so most tracks need only one read");
  });
});

describe("preEmphasisSentence", () => {
  const disc = { tracks: [1, 2, 3].map((number) => ({ number, seconds: 60, preEmphasis: number === 2 })) };
  it("speaks only when a picked track was mastered with pre-emphasis", () => {
    expect(preEmphasisSentence(disc, [1, 2])).toBe(" This disc uses pre-emphasis (some early CDs): it is copied as is, and some players undo it.");
    expect(preEmphasisSentence(disc, [1, 3])).toBe("");
  });
});
