// @vitest-environment jsdom
import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { checkKestle } from "../online/hooks";
import type { KestleCounts } from "../online/status";
import { contextMenuState, openContextMenu } from "../ui/context_menu";
import { discGroups } from "../services/format";
import { qualityTitle } from "../ui/blocks";
import { placeMatches } from "./chips";
import type { MenuContext } from "./menu_context";
import { albumMenuItems, artistMenuItems } from "./menu_items";
import { rowNumber, shownPlace } from "./SongRow";
import { songMenuItems, type Song } from "./song_menu";

vi.mock("../online/hooks", async (original) => ({ ...(await original<object>()), checkKestle: vi.fn(() => new Promise(() => {})) }));

const context = (own = false): MenuContext => ({ client: new QueryClient(), navigate: () => {}, own, storage: true });
const song = (more: Partial<Song>): Song => ({
  id: "t1", title: "Pier", artist: "Ada", album: "Harbor", albumId: "a1", artistId: "r1", canDownload: true, ...more,
});
const labels = (items: { label: string }[]) => items.map((item) => item.label);

describe("place chips and filters", () => {
  it.each([
    ["both", "computer", true],
    ["kestle", "computer", false],
    ["computer", "computer", true],
    ["computer", "kestle", false],
    [undefined, "kestle", true],
    ["kestle", "all", true],
  ])("placeMatches(%j, %j) is %s", (place, filter, matches) => expect(placeMatches(place, filter)).toBe(matches));

  it("shows a song written offline in both places, and leaves others as listed", () => {
    const offline = {
      albums: [{ albumId: "done", title: "", artist: "" }],
      saving: { a1: { done: 1, total: 3, bytes: 0, totalBytes: 0, current: "t2", saved: ["t1"] } },
      loaded: true,
    };
    expect(shownPlace(song({ id: "t1", place: "kestle" }), offline)).toBe("both");
    expect(shownPlace(song({ id: "t2", place: "kestle" }), offline)).toBe("kestle");
    expect(shownPlace(song({ id: "t3", place: "kestle" }), offline)).toBe("kestle");
    expect(shownPlace(song({ id: "t9", albumId: "done", place: "kestle" }), offline)).toBe("both");
    expect(shownPlace(song({ place: "computer" }), offline)).toBe("computer");
  });

  it.each([
    ["24/96", true, "24/96, high resolution"],
    ["16/48", true, "16/48, lossless"],
    ["16/44.1", true, "16/44.1, lossless"],
    ["24/96", false, "24/96"],
    ["320k", false, "320k"],
  ])("quality %j (every sample: %s) reads %j", (badge, every, title) => expect(qualityTitle(badge, every)).toBe(title));

  it.each([
    [1, "01"],
    [12, "12"],
    [null, ""],
    [undefined, ""],
  ])("row number %j is %j", (number, text) => expect(rowNumber(number)).toBe(text));

  it("groups songs by disc, absent as 1, keeping their order", () => {
    const songs = [{ id: "a", discNo: 2 }, { id: "b" }, { id: "c", discNo: 1 }, { id: "d", discNo: 2 }];
    expect(discGroups(songs).map(({ disc, songs: list }) => [disc, list.map((s) => s.id)])).toEqual([
      [1, ["b", "c"]],
      [2, ["a", "d"]],
    ]);
  });
});

describe("song menu", () => {
  const reveal = "Show in Files";
  it.each([
    ["a song only on this computer", song({ location: "computer", place: "computer" }), false, ["Play next", "Add to queue", "Add to favorites", "Go to album", "Go to artist", reveal, "Edit details", "Download original"]],
    ["a local song also online", song({ location: "computer", place: "both" }), false, ["Play next", "Add to queue", "Start radio", "Add to playlist", "Add to favorites", "Go to album", "Go to artist", reveal, "Edit details", "Download original"]],
    ["a Kestle song", song({ place: "kestle", starred: true }), false, ["Play next", "Add to queue", "Start radio", "Add to playlist", "Remove from favorites", "Go to album", "Go to artist", "Add to a player…", "Edit details", "Download original", "Replace file…", "Delete song…"]],
    ["a household member's local song", song({ location: "computer", place: "both", owner: { id: "u2", name: "Bo" }, canDownload: false }), false, ["Play next", "Add to queue", "Start radio", "Add to playlist", "Add to favorites", "Go to album", "Go to artist"]],
    ["a household member's Kestle song", song({ place: "kestle", owner: { id: "u2", name: "Bo" }, canDownload: false }), false, ["Play next", "Add to queue", "Start radio", "Add to playlist", "Add to favorites", "Go to album", "Go to artist"]],
    ["a song in own-server mode", song({ place: "kestle" }), true, ["Play next", "Add to queue", "Add to playlist", "Add to favorites", "Go to album", "Go to artist"]],
  ])("%s", (_, subject, own, expected) => expect(labels(songMenuItems(subject, context(own)))).toEqual(expected));
});

describe("album and artist menus", () => {
  const album = { id: "a1", name: "Harbor", artistId: "r1" };
  it.each([
    ["in the Kestle", { place: "kestle" }, false, ["Play", "Shuffle", "Play next", "Add to queue", "Start radio", "Add to playlist", "Add to a player…", "Add to Favorites", "Go to artist", "Album page", "Edit album", "Replace cover", "Delete…"]],
    ["on this computer", { place: "computer", location: "computer", starred: true }, false, ["Play", "Shuffle", "Play next", "Add to queue", "Remove from Favorites", "Go to artist", "Album page", "Show in Files", "Edit album", "Delete…"]],
    ["shared by a household member", { place: "kestle", owner: { id: "u2", name: "Bo" } }, false, ["Play", "Shuffle", "Play next", "Add to queue", "Start radio", "Add to playlist", "Add to Favorites", "Go to artist", "Album page"]],
    ["with an own server", { place: "kestle" }, true, ["Play", "Shuffle", "Play next", "Add to queue", "Add to Favorites", "Go to artist", "Album page"]],
  ])("an album %s", (_, more, own, expected) => expect(labels(albumMenuItems({ ...album, ...more }, context(own)))).toEqual(expected));

  it("adds the put-online entry after Show in Files once the check answers, and draws the open menu again", async () => {
    let answer!: (counts: KestleCounts) => void;
    vi.mocked(checkKestle).mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const items = albumMenuItems({ ...album, place: "computer", location: "computer" }, context());
    openContextMenu({ clientX: 0, clientY: 0, preventDefault() {}, stopPropagation() {} }, "More for Harbor", items);
    expect(labels(items)).not.toContain("Add 5 songs to Kestle");
    answer({ songs: 10, inKestle: 3, uploading: 2 });
    await vi.waitFor(() => expect(contextMenuState()?.version).toBe(1), { timeout: 15_000 });
    expect(labels(items).slice(-4)).toEqual(["Show in Files", "Add 5 songs to Kestle", "Edit album", "Delete…"]);
  });

  it("orders the artist menu, separating the artist page when no star state is known", () => {
    const unknown = artistMenuItems({ id: "r1", name: "Ada" }, context());
    expect(labels(unknown)).toEqual(["Play", "Shuffle", "Add to queue", "Start radio", "Add to a player…", "Artist page"]);
    expect(unknown.at(-1)?.separated).toBe(true);
    const known = artistMenuItems({ id: "r1", name: "Ada", starred: false }, context());
    expect(labels(known)).toEqual(["Play", "Shuffle", "Add to queue", "Start radio", "Add to Favorites", "Add to a player…", "Artist page"]);
    expect(known.at(-1)?.separated).toBe(false);
    const shared = artistMenuItems({ id: "r2", name: "Bo", starred: false, owner: { id: "u2", name: "Bo" } }, context());
    expect(labels(shared)).not.toContain("Add to a player…");
    expect(labels(artistMenuItems({ id: "r1", name: "Ada", starred: false }, context(true)))).toEqual(["Play", "Shuffle", "Add to queue", "Add to Favorites", "Artist page"]);
  });

  const localId = "loca0123456789abcdef01234567";
  it.each([
    ["a Kestle artist", { id: "ar1", place: "kestle" }, false],
    ["an artist here with a Kestle artist of its name", { id: localId, place: "both" }, false],
    ["an artist only on this computer", { id: localId, place: "computer" }, true],
  ])("offers radio and players for %s only when the Kestle can know it", (_, artist, off) => {
    const items = artistMenuItems({ name: "Ada", ...artist }, context());
    for (const label of ["Start radio", "Add to a player…"]) expect(items.find((item) => item.label === label)?.disabled ?? false).toBe(off);
  });
});
