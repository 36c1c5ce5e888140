import { describe, expect, it } from "vitest";
import type { PlayerTrack, QueueSource } from "./queue";
import { isWallPath } from "./show_playing_album";
import { albumLinkOf, artistLinkOf, needsPlaylistList, sourceLink } from "./source_link";

describe("source link", () => {
  const track = { id: "t1", title: "Tide", artist: "Wren", album: "Far Shore" } as PlayerTrack;
  const list = { playlists: [{ id: "pl1", name: "Road trip" }, { id: "pl2", name: "" }], madeForYou: [] };
  it.each<[string, QueueSource | null, unknown, { text: string; to: string } | null]>([
    ["a named playlist", { type: "playlist", id: "pl1", name: "Mine" }, undefined, { text: "Mine", to: "/playlists/pl1" }],
    ["a playlist named by the list", { type: "playlist", id: "pl1" }, list, { text: "Road trip", to: "/playlists/pl1" }],
    ["a playlist the list lacks", { type: "playlist", id: "pl9" }, list, { text: "Playlist", to: "/playlists/pl9" }],
    ["a playlist with an empty name in the list", { type: "playlist", id: "pl2" }, list, { text: "Playlist", to: "/playlists/pl2" }],
    ["a playlist before the list came", { type: "playlist", id: "pl1" }, undefined, { text: "Playlist", to: "/playlists/pl1" }],
    ["a named radio", { type: "radio", id: "album:a1", name: "Far Shore" }, undefined, { text: "Far Shore radio", to: "/radio/album/a1" }],
    ["a radio without a name", { type: "radio", id: "album:a1" }, undefined, null],
    ["a radio of an unknown kind", { type: "radio", id: "genre:x", name: "X" }, undefined, null],
    ["an artist without a name", { type: "artist", id: "r1" }, undefined, { text: "Wren", to: "/artists/r1" }],
    ["a mix", { type: "mix", id: "m1" }, undefined, { text: "Mix", to: "/mix/m1" }],
    ["an album", { type: "album", id: "a1" }, undefined, null],
    ["no source", null, undefined, null],
  ])("%s", (_, source, playlists, expected) => expect(sourceLink(source, track, playlists)).toEqual(expected));

  it("asks for the playlist list only for a playlist without a name", () => {
    expect(needsPlaylistList({ type: "playlist", id: "pl1" })).toBe(true);
    expect(needsPlaylistList({ type: "playlist", id: "pl1", name: "Mine" })).toBe(false);
    expect(needsPlaylistList({ type: "album", id: "a1" })).toBe(false);
    expect(needsPlaylistList(null)).toBe(false);
  });

  it("links a track's album and artist, and a preview's release and known artist", () => {
    const preview = { ...track, preview: { url: "https://x/p.m4a", mbid: "rg1", artistMbid: null } } as PlayerTrack;
    expect([albumLinkOf({ ...track, albumId: "a1" }), artistLinkOf({ ...track, artistId: "r1" })]).toEqual(["/albums/a1", "/artists/r1"]);
    expect(artistLinkOf(track)).toBeNull();
    expect([albumLinkOf(preview), artistLinkOf(preview)]).toEqual(["/discover/album/rg1", null]);
    expect(artistLinkOf({ ...preview, preview: { ...preview.preview!, artistMbid: "m9" } })).toBe("/discover/artist/m9");
  });

  it("takes only the album wall's own paths for the wall", () => {
    const paths = ["/wall", "/wall/sb5", "/wallpaper", "/walls/x", "/library/wall"];
    expect(paths.filter(isWallPath)).toEqual(["/wall", "/wall/sb5"]);
  });
});
