// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { albumFacts, factsLine } from "./AlbumPage";
import { originImage } from "../services/outside_links";
import { activeYearsText, initialOf, linkedServiceAlbumId, missingAlbumGroups, serviceArtistId, shownLinks } from "./artist_info";
import { doneSteps, greetingName, lastPlayedAlbums, libraryFigures, picksNote, readHomePeriod } from "./home_facts";
import { emptyTexts } from "./LibraryPage";
import { readScope, resultCounts, searchParamsFor } from "./SearchPage";
import type { Song } from "./song_menu";

describe("library page empty states", () => {
  const view = { type: "albums" as const, place: "all" as const, fav: false, genre: null };
  it.each([
    [{ ...view }, "jazz", false, "Nothing matches", "Nothing here has “jazz” in its title, artist or genre."],
    [{ ...view, type: "songs" as const }, "x", false, "Nothing matches", "Nothing here has “x” in its title, artist or album."],
    [{ ...view, genre: "Zydeco" }, "", false, "No albums in Zydeco", "Pick another genre, or All genres. Set an album's genre with Edit album."],
    [{ ...view, place: "computer" as const }, "", false, "No albums on this computer yet", undefined],
    [{ ...view, place: "computer" as const }, "", true, "Nothing shared yet", undefined],
    [{ ...view, fav: true }, "", true, "No favorite albums from your household", "Use the heart on an album to keep it here."],
    [{ ...view, type: "artists" as const, fav: true }, "", false, "No favorite artists", "Use the heart on an artist to keep it here."],
    [{ ...view, type: "artists" as const }, "", false, "No artists yet", "Artists show up here after you upload music."],
  ])("%j with %j (household %s)", (subject, text, household, title, body) => {
    const empty = emptyTexts(subject, text, household);
    expect(empty.title).toBe(title);
    if (body) expect(empty.text).toBe(body);
  });
});

describe("search page", () => {
  it.each([
    ["", "all", ""],
    ["echo", "all", "q=echo"],
    ["echo", "find", "q=echo&in=find"],
    ["a&b", "library", "q=a%26b&in=library"],
    ["", "library", ""],
  ] as const)("%j in %s writes %j", (text, scope, query) => expect(searchParamsFor(text, scope).toString()).toBe(query));

  it.each([
    ["find", false, "find"],
    ["library", false, "library"],
    ["stores", false, "all"],
    [null, false, "all"],
    ["find", true, "library"],
  ])("scope %j (own server %s) reads %s", (value, own, scope) => expect(readScope(value, own)).toBe(scope));

  it("announces the counts with singular nouns for one", () =>
    expect(resultCounts({ artists: [1], albums: [], tracks: [1, 2, 3, 4, 5, 6, 7] })).toBe("1 artist, 0 albums, 7 tracks"));
});

describe("artist page", () => {
  const local = { location: "computer", artistId: "loca1" };
  it.each([
    ["a Kestle artist", { id: "ar1", place: "kestle" }, [], "ar1"],
    ["a Kestle artist also here", { id: "ar1", place: "both" }, [local], "ar1"],
    ["an artist only on this computer", { id: "loca1", place: "computer" }, [local], null],
    ["one of this computer with an album in the Kestle", { id: "loca1", place: "computer" }, [local, { location: "kestle", artistId: "ar7" }], "ar7"],
  ])("%s asks the service as %j", (_, artist, albums, expected) => expect(serviceArtistId(artist, albums)).toBe(expected));
  it.each([
    ["a Kestle artist", { place: "kestle" }, [{ location: "computer", onlineAlbumId: "k1" }], null],
    ["one of this computer whose album is linked", { place: "computer" }, [{ location: "computer", onlineAlbumId: null }, { location: "computer", onlineAlbumId: "k1" }], "k1"],
    ["one of this computer with nothing linked", { place: "computer" }, [{ location: "computer", onlineAlbumId: null }], null],
  ])("%s finds its Kestle artist through the linked album %j", (_, artist, albums, expected) => expect(linkedServiceAlbumId(artist, albums)).toBe(expected));
});

describe("album page", () => {
  it.each([
    ["a local album not yet online", { location: "computer", place: "computer" }, false, { local: true, editable: true, onlineId: null, inKestle: false }],
    ["a local album also online", { location: "computer", place: "both", onlineAlbumId: "k9" }, false, { local: true, onlineId: "k9", counterpartId: "k9", inKestle: true }],
    ["a household album", { place: "kestle", owner: { id: "u", name: "Bo" } }, false, { editable: false, onlineId: "a1", inKestle: true }],
    ["an album with an own server", { place: "kestle" }, true, { editable: false }],
  ])("%s", (_, more, own, expected) =>
    expect(albumFacts({ id: "a1", name: "A", artist: "B", ...more }, own)).toMatchObject(expected),
  );

  it("takes the facts line from the first song with extra tags", () => {
    const songs = [
      { id: "1", title: "", artist: "", album: "" },
      { id: "2", title: "", artist: "", album: "", extra: { label: "Blue Note", catalogNumber: "BN-1", releaseType: "ep", originalYear: 1961, compilation: true } },
    ] as Song[];
    expect(factsLine(songs)).toBe("Blue Note · BN-1 · EP · First released 1961 · Compilation");
    expect(factsLine([{ id: "3", title: "", artist: "", album: "", extra: { releaseType: "live" } } as Song])).toBe("Live");
    expect(factsLine([])).toBe("");
  });
});

describe("artist information", () => {
  it("shows known web links only, the first of each type, in the fixed order", () => {
    const links = [
      { type: "spotify", url: "https://open.example/a" },
      { type: "official", url: "javascript:alert(1)" },
      { type: "official", url: "https://band.example/" },
      { type: "official", url: "https://second.example/" },
      { type: "myspace", url: "https://old.example/" },
      { type: "bandcamp", url: "not a url" },
      null,
    ];
    expect(shownLinks(links)).toEqual([
      { type: "official", label: "Website", url: "https://band.example/" },
      { type: "spotify", label: "Spotify", url: "https://open.example/a" },
    ]);
    expect(shownLinks("nope")).toEqual([]);
  });

  it("music you don't have: plain albums and EPs outside the library, newest first in their groups", () => {
    const titles = (albums: { mbid: string; type?: string | null; secondaryTypes?: string[] | null; releaseDate?: string | null; year?: number | null; inLibrary?: unknown }[]) =>
      missingAlbumGroups(albums).map((group) => [group.title, group.albums.map((album) => album.mbid)]);
    expect(
      titles([
        { mbid: "old", type: "Album", releaseDate: "1999-02-01" },
        { mbid: "undated", type: "Album" },
        { mbid: "owned", type: "Album", releaseDate: "2024-01-01", inLibrary: { id: "loca1" } },
        { mbid: "shared", type: "Album", releaseDate: "2024-01-02", inLibrary: { id: "k9", owner: "Bo" } },
        { mbid: "live", type: "Album", secondaryTypes: ["Live"], releaseDate: "2023-01-01" },
        { mbid: "single", type: "Single", releaseDate: "2022-01-01" },
        { mbid: "ep", type: "EP", year: 2010 },
        { mbid: "new", type: "Album", releaseDate: "2021-06-01" },
        { mbid: "untyped", year: 2005, secondaryTypes: [] },
      ]),
    ).toEqual([
      ["Albums", ["new", "untyped", "old", "undated"]],
      ["EPs", ["ep"]],
    ]);
    // Nothing left is no group at all, so the part shows nothing.
    expect(titles([{ mbid: "a", type: "Single" }, { mbid: "b", type: "EP", inLibrary: { id: "x" } }])).toEqual([]);
  });

  it.each([
    ["1994", "Active since 1994"],
    [1994, "Active since 1994"],
    ["1994–2003", "1994–2003"],
    ["", ""],
    [null, ""],
  ])("active years %j read %j", (value, text) => expect(activeYearsText(value)).toBe(text));

  it.each([
    ["/api/art/x?size=512", "/api/art/x?size=512"],
    ["https://photos.example/a.jpg", undefined],
    ["//photos.example/a.jpg", undefined],
    ["/\\photos.example/a.jpg", undefined],
    ["javascript:x", undefined],
  ])("picture %j shows as %j", (address, shown) => expect(originImage(address)).toBe(shown));

  it.each([
    ["the Beatles", "T"],
    ["2Pac", "2"],
    ["…", "?"],
    ["élan", "É"],
  ])("%j begins with %j", (name, letter) => expect(initialOf(name)).toBe(letter));
});

describe("home page", () => {
  it("counts the merged listing once music on this computer is in it, and the service's figures otherwise", () => {
    const stats = { albums: 1, artists: 1, tracks: 9, usedBytes: 2048 };
    const kestle = { artist: "Nell", trackCount: 9, location: undefined };
    expect(libraryFigures(stats, [kestle])).toEqual({ albums: 1, artists: 1, tracks: 9, usedBytes: 2048 });
    const here = [kestle, { artist: "nell ", trackCount: 2, location: "computer" }, { artist: "Oren", trackCount: 3, location: "computer" }];
    expect(libraryFigures(stats, here)).toEqual({ albums: 3, artists: 2, tracks: 14, usedBytes: 2048 });
  });

  it.each([
    ["ada", "Ada"],
    ["jane.doe", "Jane"],
    ["_mo_99", "Mo"],
    ["42", "42"],
    ["x-ray", "X"],
  ])("greets %j as %j", (username, name) => expect(greetingName(username)).toBe(name));

  it.each([
    ["week", "week"],
    ["decade", "month"],
    [null, "month"],
  ])("a stored period %j starts at %j", (stored, period) => expect(readHomePeriod(stored)).toBe(period));

  it("marks the steps done from what the user has", () => {
    expect(doneSteps({ hasFolder: false, uploadedTracks: 0, allTimePlays: 0, hasPhone: false, hasAppPassword: false })).toEqual({
      folder: false, kestle: false, play: false, phone: false,
    });
    expect(doneSteps({ hasFolder: false, uploadedTracks: 3, allTimePlays: 1, hasPhone: false, hasAppPassword: true })).toEqual({
      folder: true, kestle: true, play: true, phone: true,
    });
  });

  it("lists the last played albums newest first, once each, at most 18", () => {
    const day = (entries: [string, string][]) => ({ albums: entries.map(([id, at]) => ({ album: { id }, lastPlayedAt: at })) });
    const days = [day([["a", "2024-05-02T10:00"], ["b", "2024-05-02T12:00"]]), day([["a", "2024-05-01T09:00"], ["c", "2024-05-01T08:00"]])];
    expect(lastPlayedAlbums<{ id: string }>(days).map((album) => album.id)).toEqual(["b", "a", "c"]);
    const many = [day(Array.from({ length: 30 }, (_, i) => [`x${i}`, `2024-01-01T00:${String(i).padStart(2, "0")}`] as [string, string]))];
    expect(lastPlayedAlbums(many)).toHaveLength(18);
  });

  it.each([
    [["Ada", "Bo", "Cy"], "From your Kestle, by artists like Ada, Bo and Cy."],
    [[], "From your Kestle, by artists like the ones you play."],
    [undefined, "From your Kestle, by artists like the ones you play."],
  ])("picks based on %j read %j", (names, note) => expect(picksNote(names)).toBe(note));
});
