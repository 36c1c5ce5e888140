import { describe, expect, it } from "vitest";
import {
  albumsPhrase,
  artistKey,
  candidateWords,
  checkDetail,
  checkHeadline,
  checkedWhen,
  coverBatchNote,
  passesPlace,
  pickCandidate,
  renameLines,
  spellingGroups,
  suggestionLine,
  type CleanAlbum,
} from "./clean_up";

const album = (id: string, artist: string, extra: Partial<CleanAlbum> = {}): CleanAlbum => ({ id, name: `Album ${id}`, artist, ...extra });

describe("artist spellings", () => {
  it.each([
    ["The Beatles", "beatles"],
    ["the  beatles", "beatles"],
    ["Beyoncé", "beyonce"],
    ["Simon & Garfunkel", "simonandgarfunkel"],
    ["Theatre of Tragedy", "theatreoftragedy"],
    ["!!!", ""],
  ])("%s has the key %j", (name, key) => expect(artistKey(name)).toBe(key));

  it("Beatles, The Beatles and the beatles form one group, the most-used spelling first", () => {
    const groups = spellingGroups([
      album("1", "Beatles"),
      album("2", "The Beatles"),
      album("3", "the beatles"),
      album("4", "The Beatles"),
      album("5", "Abba"),
      album("6", "!!!"),
      album("7", "?!"),
    ]);
    expect(groups).toHaveLength(1);
    expect(groups[0].spellings.map((spelling) => [spelling.name, spelling.albums.length])).toEqual([
      ["The Beatles", 2],
      ["the beatles", 1],
      ["Beatles", 1],
    ]);
  });

  it("ticked groups whose other spellings cover more than 100 albums build 100 lines", () => {
    const many = Array.from({ length: 120 }, (_, i) => album(`b${i}`, "beatles"));
    const [group] = spellingGroups([...many, ...Array.from({ length: 130 }, (_, i) => album(`c${i}`, "Beatles"))]);
    const lines = renameLines([{ group, keep: "The Beatles" }]);
    expect(lines).toHaveLength(100);
    expect(lines[0]).toMatchObject({ from: "Beatles", to: "The Beatles" });
    expect(renameLines([{ group, keep: "Beatles" }]).every((line) => line.from === "beatles")).toBe(true);
  });
});

describe("Use these covers", () => {
  const here = album("loca0123456789abcdef01234567", "Nell", { location: "computer" });
  const there = album("k1", "Nell", { location: null });
  it.each([
    ["Kestle albums keep their files", [there], /^Each album gets the cover under After, on the album in Sonvella; the music files stay as they are\./],
    ["albums here get it in their files", [here], /^Each album gets the cover under After, written into its music files on this computer\./],
    ["a mix says both", [here, there], /in Sonvella, its music files as they are; an album on this computer in its music files\./],
  ])("%s", (_, albums, note) => expect(coverBatchNote(albums)).toMatch(note));
});

describe("the place filter", () => {
  it.each([
    ["all", "computer", true],
    ["computer", "kestle", false],
    ["computer", "both", true],
    ["kestle", undefined, true],
    ["kestle", "kestle", true],
  ] as const)("filter %s, place %s: %s", (filter, place, passes) => expect(passesPlace({ place }, filter)).toBe(passes));
});

describe("the check card", () => {
  const places = (list: string[]) => list.map((place) => ({ place }));
  it.each([
    [true, 3, "all", "Checking your music…"],
    [false, 0, "kestle", "Everything in your Kestle looks good"],
    [false, 1, "computer", "1 thing to fix on this computer"],
    [false, 12, "all", "12 things to fix in your library"],
  ] as const)("checking %s with %i things in %s", (checking, things, place, text) => expect(checkHeadline(checking, things, place)).toBe(text));

  it("counts the albums by place; a missing place counts as the Kestle", () => {
    expect(albumsPhrase(places(["computer", "computer"]), "computer")).toBe("2 albums on this computer");
    expect(albumsPhrase(places(["both"]), "all")).toBe("1 album in both");
    expect(albumsPhrase([{ place: undefined }, ...places(["kestle", "computer", "both"])], "all")).toBe(
      "4 albums (1 on this computer, 2 in your Kestle and 1 in both)",
    );
    expect(checkDetail(false, "2 albums on this computer", 0, "just now")).toBe("Checked just now: 2 albums on this computer. Nothing needs fixing.");
  });

  it.each([
    [30_000, "just now"],
    [60_000, "1 minute ago"],
    [59 * 60_000, "59 minutes ago"],
  ])("%i ms ago reads %s", (ago, text) => expect(checkedWhen(1_000_000_000 - ago, 1_000_000_000)).toBe(text));
  it("after an hour it gives the time of day", () => expect(checkedWhen(new Date(2026, 0, 5, 9, 7).getTime(), new Date(2026, 0, 5, 11, 0).getTime())).toBe("at 09:07"));
});

describe("MusicBrainz suggestions", () => {
  const candidate = (score: number | null, year: number | null = 1999) => ({ releaseMbid: "mb1", title: "Abbey Road", artist: "The Beatles", year, score });

  it.each([
    [0.3, null],
    [0.35, false],
    [0.4, false],
    [0.5, true],
    [null, true],
  ])("a year suggestion scored %s is %s (null: not shown; false: 'Closest on')", (score, sure) => {
    const picked = pickCandidate([candidate(score)], true);
    expect(picked === null ? null : picked.sure).toBe(sure);
  });

  it("a year comes from the first candidate that has one", () => {
    expect(pickCandidate([candidate(0.9, null), { ...candidate(0.6), releaseMbid: "mb2" }], true)?.candidate.releaseMbid).toBe("mb2");
    expect(pickCandidate([candidate(0.9, null)], false)?.candidate.releaseMbid).toBe("mb1");
  });

  it("words the sure and the unsure line", () => {
    expect(candidateWords(candidate(0.4), false)).toMatchObject({
      lead: "Closest on ",
      link: "MusicBrainz: Abbey Road by The Beatles, 1999",
      tail: " · 40% match. Check it before you use it.",
    });
    expect(candidateWords({ ...candidate(0.9), releaseMbid: "discogs:12" }, true, " (Rock)")).toMatchObject({
      lead: "Suggested by ",
      link: "Discogs: Abbey Road by The Beatles, 1999",
      tail: " (Rock) · 90% match",
    });
    expect(suggestionLine(candidate(0.87))).toBe("Looks like Abbey Road by The Beatles, 1999 (87% match)");
    expect(suggestionLine(candidate(null, null))).toBe("Looks like Abbey Road by The Beatles");
  });
});
