import { describe, expect, it } from "vitest";
import type { ReleaseCandidate } from "../edit/match";
import { becomesFormat, candidateStatus, cardFacts, cardStatus, editFromRelease, findBody, firstCandidate, matchSummary, tagOverrides } from "./lookup";
import { reviewPicks } from "./review";

const pick = (path: string) => ({ path, file: new File([new Uint8Array(10)], path.split("/").pop()!) });
const album = reviewPicks([pick("Nell - Harbor Lights (2011)/01 Song One.flac"), pick("Nell - Harbor Lights (2011)/02 Song Two.flac")]).albums[0];
const release = (score: number | null, releaseMbid = "mb-1"): ReleaseCandidate => ({
  releaseMbid, title: "Harbor Lights (Deluxe)", artist: "Nell", year: 2012, score,
  tracks: [{ disc: 1, number: 1, title: "First Song" }, { disc: 1, number: 2, title: "Second Song" }],
});

describe("album lookups", () => {
  it("asks with what the paths say, keys in sorted order", () => {
    const body = findBody(cardFacts(album));
    expect(JSON.stringify(body)).toBe(JSON.stringify({
      artist: "Nell", name: "Harbor Lights", tracks: [
        { discNo: null, duration: null, title: "Song One", trackNo: 1 }, { discNo: null, duration: null, title: "Song Two", trackNo: 2 }],
      year: 2011,
    }));
  });

  it.each([
    { score: 0.9, id: "mb-1", status: "strong" },
    { score: 0.85, id: "mb-1", status: "strong" },
    { score: 0.9, id: "discogs:42", status: "likely" },
    { score: 0.6, id: "mb-1", status: "likely" },
    { score: 0.3, id: "mb-1", status: "weak" },
  ])("a $id candidate of $score is $status", ({ score, id, status }) => {
    expect(candidateStatus(release(score, id))).toBe(status);
  });

  it("counts the first candidate only from 0.3, and a used release over any lookup", () => {
    expect(firstCandidate({ candidates: [release(0.29)] })).toBeNull();
    expect(firstCandidate({ candidates: [release(null)] })).toBeNull();
    expect(firstCandidate({ candidates: [] })).toBeNull();
    expect(firstCandidate({ candidates: [release(0.3)] })?.score).toBe(0.3);
    expect(cardStatus(undefined, undefined)).toBe("looking");
    expect(cardStatus({ state: "failed" }, undefined)).toBe("none");
    expect(cardStatus({ state: "answered", candidate: null }, undefined)).toBe("none");
    expect(cardStatus({ state: "answered", candidate: null }, { tracks: {}, release: release(0.5) })).toBe("used");
    expect(matchSummary(["looking", "looking"])).toBe("Looking these up on MusicBrainz");
    expect(matchSummary(["used", "strong", "likely", "weak", "none", "looking"])).toBe("2 found on MusicBrainz · 2 to check · 1 not found · Looking up 1 of 6");
  });

  it("uses a release: names, year and each matched file's title and numbers, carried as each file's tags", () => {
    const edit = editFromRelease(cardFacts(album), release(0.9), undefined, true);
    expect(edit).toMatchObject({ album: "Harbor Lights (Deluxe)", albumArtist: "Nell", year: 2012, auto: true });
    const tags = tagOverrides([album], new Map([[album.id, edit]]), false);
    expect(tags).toEqual({
      "Nell - Harbor Lights (2011)/01 Song One.flac": { album: "Harbor Lights (Deluxe)", albumArtist: "Nell", year: 2012, release: "mb-1", title: "First Song", trackNo: 1, discNo: 1 },
      "Nell - Harbor Lights (2011)/02 Song Two.flac": { album: "Harbor Lights (Deluxe)", albumArtist: "Nell", year: 2012, release: "mb-1", title: "Second Song", trackNo: 2, discNo: 1 },
    });
    // An album that brings no cover takes the release's, when the release has a group to take it from.
    const withCover = tagOverrides([album], new Map(), false, new Map([[album.id, { ...release(0.9), releaseGroupMbid: "rg-1" }]]));
    expect(Object.values(withCover)).toEqual([{ cover: { release: "mb-1", group: "rg-1" } }, { cover: { release: "mb-1", group: "rg-1" } }]);
    expect(tagOverrides([album], new Map(), false, new Map([[album.id, release(0.9)]]))).toEqual({});
    // A release without a year keeps the card's year.
    expect(editFromRelease(cardFacts(album), { ...release(0.9), year: null }, undefined, false).year).toBe(2011);
  });

  it("trims and cuts what the user typed, drops what is not valid, and marks kept tags", () => {
    const long = "x".repeat(600);
    const edit = { album: `  ${long} `, year: 999, genre: "   ", tracks: { "Nell - Harbor Lights (2011)/01 Song One.flac": { title: " T ", trackNo: 1000, discNo: 2 } } };
    const tags = tagOverrides([album], new Map([[album.id, edit]]), true);
    expect(tags["Nell - Harbor Lights (2011)/01 Song One.flac"]).toEqual({ album: "x".repeat(500), genre: null, title: "T", discNo: 2, keepTags: true });
    expect(tags["Nell - Harbor Lights (2011)/02 Song Two.flac"]).toEqual({ album: "x".repeat(500), genre: null, keepTags: true });
    expect(tagOverrides([album], new Map(), false)).toEqual({});
  });

  it.each([
    { exts: ["flac"], convert: "aac", badge: "AAC 256" },
    { exts: ["mp3"], convert: "aac", badge: null },
    { exts: ["wav", "mp3"], convert: "mp3", badge: "MP3 320" },
    { exts: ["wav"], convert: "flac", badge: "FLAC" },
    { exts: ["flac"], convert: "flac", badge: null },
    { exts: ["flac"], convert: "keep", badge: null },
    { exts: ["m4a"], formats: ["ALAC 16/44.1"], convert: "aac", badge: "AAC 256" },
    { exts: ["m4a"], formats: ["ALAC 24/96"], convert: "mp3", badge: "MP3 320" },
    { exts: ["m4a"], formats: ["AAC 256"], convert: "mp3", badge: null },
    { exts: ["m4a"], formats: [null], convert: "aac", badge: null },
  ])("$exts $formats with $convert: Becomes $badge", ({ exts, formats, convert, badge }) => {
    expect(becomesFormat(exts, convert, formats)).toBe(badge);
  });
});
