import { describe, expect, it } from "vitest";
import { ApiError } from "../api/client";
import {
  compareRows,
  mapFilesToRelease,
  matchErrorText,
  matchTracks,
  normTitle,
  releaseDetails,
  releaseLink,
  scoreText,
  titleSimilarity,
  trackCountText,
  type ReleaseTrack,
} from "./match";

describe("titles", () => {
  it.each([
    ["The Wall (Remastered 2011)", "Wall", 0.95],
    ["Café & Friends", "Cafe and Friends", 1],
    ["Don’t Stop", "Dont Stop", 1],
    ["Song - 2009 Remaster", "Song", 0.95],
    ["Abc", "Xyz", 0],
  ])("%j against %j scores %d", (a, b, score) => expect(titleSimilarity(a, b)).toBeCloseTo(score, 10));

  it("normalises marks, ampersands, quotes and punctuation", () => {
    expect(normTitle("  Ünïcode—Rock&Roll's  ")).toBe("unicode rock and rolls");
  });
});

const track = (disc: number | null, position: number, title: string, length: number | null = null) => ({
  disc,
  position,
  title,
  length,
});

describe("matchTracks", () => {
  it("gives a contested release track to the better pair; the other file takes its next best or stays unmapped", () => {
    const files = [
      { id: "a", title: "Blue in Green", trackNo: 3, duration: 330 },
      { id: "b", title: "Blue in Green (Take 2)", duration: 400 },
    ];
    const release = [track(null, 3, "Blue in Green", 330), track(null, 4, "Something Else", 100)];
    const { byFile, complete } = matchTracks(files, release);
    expect(byFile.get("a")?.position).toBe(3);
    expect(byFile.has("b")).toBe(false);
    expect(complete).toBe(false);
  });

  it("a release without lengths scores on title and number alone", () => {
    const { byFile } = matchTracks([{ id: "a", title: "Song", trackNo: 1, duration: 999 }], [track(1, 1, "Song")]);
    expect(byFile.get("a")).toMatchObject({ position: 1, durationDiff: null });
  });

  it.each([
    ["discs 3 and 4 against release discs 1 and 2 keep 3 and 4", [3, 3, 4, 4], [3, 3, 4, 4]],
    ["discs 1 and 2 stay 1 and 2", [1, 1, 2, 2], [1, 1, 2, 2]],
    ["one file disc take the release's discs", [5, 5, 5, 5], [1, 1, 2, 2]],
  ])("%s", (_, fileDiscs, expected) => {
    const titles = ["One", "Two", "Three", "Four"];
    const files = titles.map((title, i) => ({ id: title, title, discNo: fileDiscs[i], trackNo: (i % 2) + 1 }));
    const release = titles.map((title, i) => track(i < 2 ? 1 : 2, (i % 2) + 1, title));
    const { byFile, complete } = matchTracks(files, release);
    expect(complete).toBe(true);
    expect(titles.map((title) => byFile.get(title)?.disc)).toEqual(expected);
  });
});

describe("compareRows", () => {
  const release: ReleaseTrack[] = [
    { disc: 1, number: 1, title: "Intro", durationSec: 100 },
    { disc: 1, number: 2, title: "Señor", durationSec: 200 },
    { disc: 1, number: 3, title: "Bonus", durationSec: 50 },
  ];

  it("orders the user's tracks, marks changed titles and lengths more than 5 s off, then lists unmatched release tracks", () => {
    const rows = compareRows(
      [
        { title: "senor", trackNo: 2, duration: 206 },
        { title: "Intro!", trackNo: 1, duration: 105 },
      ],
      release,
    );
    expect(rows.map((row) => [row.mine?.position ?? null, row.theirs?.position ?? null, row.titleChanged, row.lengthOff])).toEqual([
      ["1", "1", false, false],
      ["2", "2", false, true],
      [null, "3", false, false],
    ]);
    expect(compareRows([{ title: "Other", trackNo: 1, duration: 100 }], release)[0].titleChanged).toBe(true);
  });
});

describe("mapFilesToRelease", () => {
  it("maps by titles, then by disc and number, then in order when the counts agree", () => {
    const release: ReleaseTrack[] = [
      { disc: 1, number: 1, title: "Alpha" },
      { disc: 1, number: 2, title: "Beta" },
      { disc: 1, number: 3, title: "Gamma" },
    ];
    const mapped = mapFilesToRelease(
      [
        { path: "10.flac", title: "zzzz" },
        { path: "x/beta.flac", title: "Beta" },
        { path: "2.flac", title: "qqqq", trackNo: 1 },
      ],
      release,
    );
    expect(Object.fromEntries(mapped)).toEqual({
      "x/beta.flac": { title: "Beta", trackNo: 2, discNo: 1 },
      "2.flac": { title: "Alpha", trackNo: 1, discNo: 1 },
      "10.flac": { title: "Gamma", trackNo: 3, discNo: 1 },
    });
  });
});

describe("candidate texts", () => {
  it.each([
    [null, undefined],
    [0.874, "87% match"],
    [1.3, "100% match"],
  ])("score %j", (score, text) => expect(scoreText(score)).toBe(text));

  it("names Discogs releases and the edition year", () => {
    expect(releaseLink("discogs:123")).toBe("https://www.discogs.com/release/123");
    expect(releaseLink("a b")).toBe("https://musicbrainz.org/release/a%20b");
    expect(releaseDetails({ releaseMbid: "x", title: "T", year: 1959, date: "1997-03-01", country: "US", label: "" })).toEqual([
      "1959",
      "1997 edition",
      "US",
    ]);
    expect(trackCountText({ releaseMbid: "x", title: "T", trackCount: 10, discCount: 2 }, 12)).toBe("10 tracks on 2 discs, you have 12");
  });

  it.each([
    [new ApiError("You already have Kind of Blue", 409, "would_merge"), "You already have Kind of Blue"],
    [new ApiError("merge", 409, "would_merge"), "You already have an album with this artist, name and year. Edit the albums to combine them instead."],
    [new ApiError("x", 503), "Online lookups are turned off on this server."],
    [new ApiError("x", 502), "MusicBrainz didn’t answer. Try again in a minute."],
    [new ApiError("x", 404), "This album is no longer in your library."],
    [new ApiError("Odd", 500), "Odd"],
    [42, "Something went wrong"],
  ])("match error %o", (error, text) => expect(matchErrorText(error)).toBe(text));
});
