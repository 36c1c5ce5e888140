import { describe, expect, it } from "vitest";
import type { ReleaseCandidate } from "../edit/match";
import { candidateSets, detailsForm, editFromForm, holdsReleaseValue, trackNumber, typedTrackNumber, yearProblem } from "./details";
import type { FileTags } from "./file_tags";
import { cardFacts, editFromRelease } from "./lookup";
import { reviewPicks } from "./review";

const pick = (path: string) => ({ path, file: new File([new Uint8Array(10)], path.split("/").pop()!) });
const album = reviewPicks([pick("Nell - Harbor Lights (2011)/01 Song One.flac"), pick("Nell - Harbor Lights (2011)/02 Song Two.flac")]).albums[0];
const tags = new Map<string, FileTags>([
  ["Nell - Harbor Lights (2011)/01 Song One.flac", { title: "Song One", artist: "Nell", genre: "Folk", trackNo: 1 }],
]);
const facts = cardFacts(album, tags);
const release: ReleaseCandidate = {
  releaseMbid: "mb-1", title: "Harbor Lights (Deluxe)", artist: "Nell", year: 2012, score: 0.9, hasCover: true,
  tracks: [{ disc: 1, number: 1, title: "First Song" }, { disc: 1, number: 2, title: "Second Song" }, { disc: 1, number: 3, title: "Third" }],
};

describe("the details form", () => {
  it("starts from the card's edit over what the files say, and leaves no edit when nothing differs", () => {
    const form = detailsForm(facts, tags, undefined);
    expect(form).toMatchObject({ album: "Harbor Lights", albumArtist: "Nell", year: "2011", genre: "Folk" });
    expect(form.tracks.map((row) => [row.trackNo, row.title, row.artist])).toEqual([["1", "Song One", "Nell"], ["2", "Song Two", ""]]);
    expect(editFromForm(form, facts, tags, undefined)).toBeUndefined();
    // Blanks around a value the files hold are no change either.
    expect(editFromForm({ ...form, album: " Harbor Lights " }, facts, tags, undefined)).toBeUndefined();
  });

  it("keeps only what the user changed, a cleared number as none, and the release used before with its discs", () => {
    const form = detailsForm(facts, tags, undefined);
    const typed = {
      ...form, album: "Harbor", year: "", genre: "",
      tracks: [{ ...form.tracks[0], trackNo: "0" }, { ...form.tracks[1], title: "Song 2", artist: "Nell & Co" }],
    };
    expect(editFromForm(typed, facts, tags, undefined)).toEqual({
      album: "Harbor", year: null, genre: "",
      tracks: {
        "Nell - Harbor Lights (2011)/01 Song One.flac": { trackNo: null },
        "Nell - Harbor Lights (2011)/02 Song Two.flac": { title: "Song 2", artist: "Nell & Co" },
      },
    });
    const used = editFromRelease(facts, release, undefined, true);
    const fromRelease = detailsForm(facts, tags, used);
    expect(fromRelease.tracks.map((row) => row.title)).toEqual(["First Song", "Second Song"]);
    const kept = editFromForm(fromRelease, facts, tags, used)!;
    expect(kept.release).toBe(release);
    expect(kept.tracks["Nell - Harbor Lights (2011)/02 Song Two.flac"]).toEqual({ title: "Second Song", discNo: 1 });
  });

  it.each([
    ["", null], ["1978", null], [" 2024 ", null], ["1000", null], ["9999", null],
    ["999", "Use a year like 1978"], ["19781", "Use a year like 1978"], ["197a", "Use a year like 1978"], ["0000", "Use a year like 1978"],
  ])("the year %j is %s", (year, problem) => {
    expect(yearProblem(year)).toBe(problem);
  });

  it.each([
    ["7", "7", 7], ["12a", "12", 12], ["1234", "123", 123], ["0", "0", null], ["", "", null], ["-3", "3", 3],
  ])("a track number typed as %j stays %j and reads %j", (typed, kept, value) => {
    expect(typedTrackNumber(typed)).toBe(kept);
    expect(trackNumber(typedTrackNumber(typed))).toBe(value);
  });

  it("offers the file's value only where a field still holds a release value that differs from it", () => {
    const form = detailsForm(facts, tags, editFromRelease(facts, release, undefined, false));
    expect(holdsReleaseValue(form, release, facts, "album")).toBe(true);
    expect(holdsReleaseValue(form, release, facts, "year")).toBe(true);
    expect(holdsReleaseValue(form, release, facts, "albumArtist")).toBe(false); // the files say Nell too
    expect(holdsReleaseValue({ ...form, album: "Mine" }, release, facts, "album")).toBe(false);
    expect(holdsReleaseValue(form, undefined, facts, "album")).toBe(false);
  });
});

describe("what using a release sets", () => {
  const shown = { album: "Harbor Lights", albumArtist: "Nell", year: "2011", genre: "" };
  it("names each new value beside the user's, the tracks it titles, and where the cover and genre come from", () => {
    expect(candidateSets(release, shown, facts, false)).toEqual([
      { label: "Album", value: "Harbor Lights (Deluxe) (yours: Harbor Lights)" },
      { label: "Album artist", value: "Nell (no change)" },
      { label: "Year", value: "2012 (yours: 2011)" },
      { label: "Tracks", value: "Titles and numbers for 2 tracks from MusicBrainz" },
      { label: "Cover", value: "From MusicBrainz, added once the album is in your Kestle" },
      { label: "Genre", value: "From MusicBrainz when it has one" },
    ]);
  });

  it.each([
    { name: "a Discogs release", candidate: { ...release, releaseMbid: "discogs:7", tracks: null }, cover: false, genre: "",
      lines: { Tracks: "Titles and numbers from Discogs", Cover: "None from Discogs", Genre: "None from Discogs" } },
    { name: "files with their own cover and genre", candidate: release, cover: true, genre: "Folk",
      lines: { Cover: "Yours is kept", Genre: "Yours is kept (Folk)" } },
    { name: "a release without a cover or year", candidate: { ...release, hasCover: false, year: null }, cover: false, genre: "",
      lines: { Cover: "None on MusicBrainz", Year: "2011 (no change)" } },
    { name: "an album without a year of its own", candidate: release, cover: false, genre: "", year: "",
      lines: { Year: "2012" } },
  ])("$name", ({ candidate, cover, genre, year = "2011", lines }) => {
    const sets = Object.fromEntries(candidateSets(candidate, { ...shown, genre, year }, facts, cover).map((line) => [line.label, line.value]));
    expect(sets).toMatchObject(lines);
  });

  it("lists the files no release track fits as kept", () => {
    const one = { ...release, tracks: [{ disc: 1, number: 1, title: "Song One" }] };
    const sets = candidateSets(one, shown, facts, false);
    expect(sets.find((line) => line.label === "Tracks")?.value).toBe("Titles and numbers for 1 track from MusicBrainz");
    expect(sets.map((line) => line.value)).toContain("Kept from your files: Song Two");
  });
});
