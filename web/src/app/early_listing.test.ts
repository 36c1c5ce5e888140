import { describe, expect, it } from "vitest";
import type { KeyValueStore } from "../services/storage";
import { earlyAlbumsQuery } from "./early_listing";

function memoryStore(values: Record<string, string> = {}): KeyValueStore {
  const data = new Map(Object.entries(values));
  return {
    get: (key) => data.get(key) ?? null,
    set: (key, value) => (data.set(key, value), true),
    remove: (key) => void data.delete(key),
    getJson: () => null,
    setJson: () => {},
  };
}

describe("earlyAlbumsQuery", () => {
  it.each([
    // [address, stored, width, the key the library page asks first (null: none)]
    ["/library?type=albums&sort=name&place=kestle", {}, 1280, ["albums", "name", "all", null, "kestle", null]],
    ["/library/?type=albums&sort=year&genre=Jazz", {}, 1280, ["albums", "year", "all", null, "all", "Jazz"]],
    // No type is the albums; the sort comes from the stored choice as on the page.
    ["/library", { "sonvella.librarySort.albums": "artist" }, 1280, ["albums", "artist", "all", null, "all", null]],
    ["/library?type=songs", {}, 1280, null],
    ["/library?type=albums&list=wishlist", {}, 1280, null],
    ["/search?q=x", {}, 1280, null],
    // The wall may take over every place's albums: nothing asked; a narrow window or one place keeps the grid.
    ["/library?type=albums&sort=name", { "sonvella.albums-view": "cases" }, 1280, null],
    ["/library?type=albums&sort=name", { "sonvella.albums-view": "cases" }, 500, ["albums", "name", "all", null, "all", null]],
    ["/library?type=albums&sort=name&place=computer", { "sonvella.albums-view": "cases" }, 1280, ["albums", "name", "all", null, "computer", null]],
  ] as const)("%s with %o at %i px", (address, stored, width, key) => {
    const url = new URL(address, "http://page.test");
    const query = earlyAlbumsQuery(url, width, memoryStore(stored));
    expect(query?.queryKey ?? null).toEqual(key);
  });
});
