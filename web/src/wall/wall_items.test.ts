import { describe, expect, it } from "vitest";
import { filterWallItems, foldText, mergeWallAlbums, wallItem, type ListedAlbum } from "./wall_items";

const album = (id: string, more: Partial<ListedAlbum> = {}): ListedAlbum => ({ id, name: `Album ${id}`, artist: "Ada", ...more });

describe("the wall's albums", () => {
  it("shows each album once, a local album with a Kestle copy as that copy, the other Kestle albums after", () => {
    const kestle = [album("k1"), album("k2"), album("k3")];
    const all = [
      album("l1", { location: "computer", onlineAlbumId: "k2" }),
      album("l2", { location: "computer", onlineAlbumId: "gone" }),
      album("k1"),
      album("l3", { location: "computer" }),
    ];
    expect(mergeWallAlbums(kestle, all).map((item) => item.id)).toEqual(["k2", "l2", "k1", "l3", "k3"]);
  });

  it("builds the cover address with the art version, none without art", () => {
    expect(wallItem(album("a b", { artVersion: 3 })).art).toBe("/api/art/a%20b?v=3");
    expect(wallItem(album("a", { hasArt: false })).art).toBeNull();
  });

  const now = Date.parse("2026-06-30T00:00:00Z");
  const items = [
    album("1", { name: "Café Tacuba", artist: "Ñu", genre: "Rock", starred: true, createdAt: "2026-06-20T00:00:00Z" }),
    album("2", { name: "Blue Train", artist: "Coltrane", genre: "Jazz", created: "2026-05-01T00:00:00Z" }),
    album("3", { name: "Cafe Society", artist: "Ada", genre: "Jazz" }),
  ].map(wallItem);
  it.each([
    ["two words must both occur, accents set aside", { q: "cafe nu", fav: false, fresh: false }, ["1"]],
    ["a word may match the genre", { q: "JAZZ", fav: false, fresh: false }, ["2", "3"]],
    ["a word found nowhere hides all", { q: "cafe zebra", fav: false, fresh: false }, []],
    ["favorites only", { q: "", fav: true, fresh: false }, ["1"]],
    ["added in the last 30 days only; no date is not new", { q: "", fav: false, fresh: true }, ["1"]],
  ])("%s", (_, filters, ids) => expect(filterWallItems(items, filters, now).map((item) => item.id)).toEqual(ids));

  it("folds compatibility forms and marks", () => expect(foldText("Ｃａｆé Ǆ")).toBe("cafe dz"));
});
