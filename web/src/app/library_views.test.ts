import { describe, expect, it } from "vitest";
import { memoryStore } from "../testing/memory_store";
import { albumWallOn, changeLibraryView, libraryUrl, readLibraryView, writeLibraryView } from "./library_views";

const read = (query: string, stored: Record<string, string> = {}) => readLibraryView(new URLSearchParams(query), memoryStore(stored));

describe("LibraryView", () => {
  it.each([
    // [query, stored, what it reads as, what writing it gives]
    ["", {}, { type: "albums", sort: "recent" }, "type=albums&sort=recent"],
    ["type=bogus&sort=name", {}, { type: "albums", sort: "name" }, "type=albums&sort=name"],
    // "year" is no song sort and nothing is stored: the first song sort.
    ["type=songs&sort=year", {}, { type: "songs", sort: "name" }, "type=songs&sort=name"],
    ["type=songs", { "sonvella.librarySort.songs": "album" }, { sort: "album" }, "type=songs&sort=album"],
    ["type=songs", { "sonvella.librarySort.songs": "year" }, { sort: "name" }, "type=songs&sort=name"],
    ["type=albums", { "sonvella.albumSort": "year" }, { sort: "year" }, "type=albums&sort=year"],
    ["type=albums", { "sonvella.albumSort": "year", "sonvella.librarySort.albums": "artist" }, { sort: "artist" }, "type=albums&sort=artist"],
    // The wishlist belongs to albums only.
    ["type=artists&list=wishlist", {}, { type: "artists", list: null }, "type=artists&sort=name"],
    ["type=artists&list=following&fav=1&place=kestle&genre=Rock", {}, { list: "following", fav: false, place: "all", genre: null }, "type=artists&sort=name&list=following"],
    // Playlists ignore favourites, place and genre, and writing drops them.
    ["type=playlists&place=computer&fav=1&genre=Jazz", {}, { fav: false, place: "all", genre: null }, "type=playlists&sort=recent"],
    ["type=albums&fav=true&place=computer&genre=%20Jazz%20", {}, { fav: true, place: "computer", genre: "Jazz" }, "type=albums&sort=recent&fav=1&place=computer&genre=Jazz"],
    ["type=albums&place=both&genre=%20%20", {}, { place: "all", genre: null }, "type=albums&sort=recent"],
    ["type=albums&list=wishlist&owned=1", {}, { list: "wishlist", show: "got" }, "type=albums&sort=recent&list=wishlist&show=got"],
    ["type=albums&list=wishlist&show=want&owned=1", {}, { show: "want" }, "type=albums&sort=recent&list=wishlist&show=want"],
    ["type=albums&show=want", {}, { list: null, show: "all" }, "type=albums&sort=recent"],
  ])("%j reads and writes back", (query, stored, expected, written) => {
    const view = read(query, stored);
    expect(view).toMatchObject(expected);
    expect(writeLibraryView(view).toString()).toBe(written);
  });

  it("a change of type takes the new type's stored sort, not the old one's", () => {
    const store = memoryStore({ "sonvella.librarySort.songs": "artist" });
    const albums = readLibraryView(new URLSearchParams("type=albums&sort=year"), store);
    expect(libraryUrl(changeLibraryView(albums, { type: "songs" }, store))).toBe("/library?type=songs&sort=artist");
    expect(changeLibraryView(albums, { type: "artists" }, store).sort).toBe("name");
  });

  it.each([
    [{ storage: true, own: false }, 1024, "cases", true],
    [{ storage: true, own: false }, 1024, "wall", false],
    [{ storage: true, own: false }, 1024, "classic", false],
    [{ storage: true, own: false }, 767, "cases", false],
    [{ storage: true, own: true }, 1024, "cases", false],
    [{ storage: false, own: false }, 1024, "cases", false],
  ])("album wall for %j at %i px with %j: %s", (facts, width, stored, on) =>
    expect(albumWallOn(facts, width, memoryStore({ "sonvella.albums-view": stored }))).toBe(on),
  );
});
