import { describe, expect, it } from "vitest";
import { memoryStore } from "../testing/memory_store";
import { earlyAlbums } from "./early_requests";

describe("earlyAlbums", () => {
  it.each([
    // [address, stored, width, the listing the library page asks first (null: none)]
    ["/library?type=albums&sort=name&place=kestle", {}, 1280, { sort: "name", place: "kestle", genre: null }],
    ["/library/?type=albums&sort=year&genre=Jazz", {}, 1280, { sort: "year", place: "all", genre: "Jazz" }],
    // No type is the albums; the sort comes from the stored choice as on the page.
    ["/library", { "sonvella.librarySort.albums": "artist" }, 1280, { sort: "artist", place: "all", genre: null }],
    ["/library?type=songs", {}, 1280, null],
    ["/library?type=albums&list=wishlist", {}, 1280, null],
    ["/search?q=x", {}, 1280, null],
    // The wall may take over every place's albums: nothing asked; a narrow window or one place keeps the grid.
    ["/library?type=albums&sort=name", { "sonvella.albums-view": "cases" }, 1280, null],
    ["/library?type=albums&sort=name", { "sonvella.albums-view": "cases" }, 500, { sort: "name", place: "all", genre: null }],
    ["/library?type=albums&sort=name&place=computer", { "sonvella.albums-view": "cases" }, 1280, { sort: "name", place: "computer", genre: null }],
  ] as const)("%s with %o at %i px", (address, stored, width, listing) => {
    const url = new URL(address, "http://page.test");
    expect(earlyAlbums(url, width, memoryStore(stored))).toEqual(listing);
  });
});
