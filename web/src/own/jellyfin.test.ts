import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, json } from "../testing/fake_fetch";
import { jellyfinSource, jellyfinTrack } from "./jellyfin";

let origin: ReturnType<typeof installFakeFetch>;
const source = () => jellyfinSource({ base: "/own/", userId: "u1", username: "ana", deviceId: "dev 1", token: "" });

beforeEach(() => {
  origin = installFakeFetch();
});
afterEach(() => vi.unstubAllGlobals());

describe("Jellyfin source", () => {
  it("creates a playlist of 250 tracks as one create of 100 and adds of 100 and 50", async () => {
    const ids = Array.from({ length: 250 }, (_, i) => `t${i}`);
    origin.on("POST", "/own/Playlists", (request) => {
      expect(JSON.parse(request.body!)).toEqual({ Name: "Road", Ids: ids.slice(0, 100), UserId: "u1", MediaType: "Audio" });
      expect(request.headers["content-type"]).toBe("application/json");
      return json({ Id: "pl1" });
    });
    origin.on("POST", "/own/Playlists/pl1/Items", (request) => {
      expect(request.query.get("userId")).toBe("u1");
      return new Response(null, { status: 204 });
    });
    origin.on("GET", "/own/Items/pl1", () => json({ Id: "pl1", Name: "Road", DateCreated: "2024-01-02T03:04:05.1234567Z" }));
    origin.on("GET", "/own/Playlists/pl1/Items", () => json({ Items: [{ Id: "t0", Name: "One", MediaType: "Audio" }, { Id: "v", MediaType: "Video" }] }));

    const made = await source().createPlaylist("Road", ids);
    const adds = origin.requests("POST", "/own/Playlists/pl1/Items").map((r) => r.query.get("ids")!.split(",").length);
    expect(adds).toEqual([100, 50]);
    expect(made).toMatchObject({ playlist: { id: "pl1", songCount: 1, createdAt: "2024-01-02T03:04:05.123Z" } });
  });

  it("says so when the server made the playlist but named no id", async () => {
    origin.on("POST", "/own/Playlists", () => json({}));
    await expect(source().createPlaylist("Road", ["t1"])).rejects.toMatchObject({
      status: 500,
      message: "The playlist was made, but the app could not find it. Pull to refresh.",
    });
  });

  it("names the client in its authorization header and drops empty parameters", async () => {
    origin.on("GET", "/own/Items", (request) => {
      expect(request.headers.authorization).toBe('MediaBrowser Client="Sonvella", Device="iPhone", DeviceId="dev%201", Version="0.0.0"');
      expect(request.query.has("Filters")).toBe(false);
      expect([request.query.get("StartIndex"), request.query.get("Limit"), request.query.get("SortBy")]).toEqual(["0", "200", "Name"]);
      return json({ Items: [], TotalRecordCount: 0 });
    });
    await expect(source().tracks({ sort: "name", from: "all", starred: false }, 0)).resolves.toEqual({ tracks: [], total: 0 });
  });

  it("treats lyrics with start times as synced when the metadata doesn't say", async () => {
    origin.on("GET", "/own/Audio/t1/Lyrics", () =>
      json({
        Metadata: { Offset: 5_000_000 },
        Lyrics: [
          { Start: 20_000_000, Text: "later\r\nline" },
          { Start: 3_000_000, Text: "first" },
        ],
      }),
    );
    const lyrics = await source().lyrics({ id: "t1", artist: "", title: "" });
    expect(lyrics.synced).toEqual([
      { timeMs: 0, text: "first" },
      { timeMs: 1500, text: "later\nline" },
    ]);
    expect(lyrics.plain).toBe("later\nline\nfirst");
  });

  it("answers no lyrics for a 404, and maps other statuses to sentences", async () => {
    origin.on("GET", "/own/Audio/t1/Lyrics", () => new Response("", { status: 404 }));
    await expect(source().lyrics({ id: "t1", artist: "", title: "" })).resolves.toMatchObject({ status: "none" });
    origin.on("GET", "/own/Items", () => new Response("", { status: 401 }));
    await expect(source().playlists()).rejects.toMatchObject({ status: 401, message: "Your server signed this phone out. Sign in again." });
    origin.on("GET", "/own/Items", () => new Response("{oops", { status: 200 }));
    await expect(source().playlists()).rejects.toMatchObject({ message: "The server sent a reply the app could not read." });
  });

  it("reads a missing album item (400) as not found", async () => {
    origin.on("GET", "/own/Items/al9", () => new Response("", { status: 400 }));
    origin.on("GET", "/own/Items", () => json({ Items: [], TotalRecordCount: 0 }));
    await expect(source().album("al9")).rejects.toMatchObject({ status: 404, message: "Not found on the server." });
  });

  it("builds a track record from an item", () => {
    const track = jellyfinTrack({
      Id: "t1",
      Name: "River",
      Artists: ["Joni", "Guest"],
      AlbumArtists: [{ Name: "Joni", Id: "ar1" }],
      AlbumId: "al1",
      AlbumPrimaryImageTag: "tag",
      RunTimeTicks: 2_400_000_000,
      UserData: { IsFavorite: true },
      MediaSources: [
        {
          Path: "/music/Joni/Blue/07 - River.m4a",
          Size: 1234,
          MediaStreams: [{ Type: "Audio", Codec: "alac", BitDepth: 24, SampleRate: 96000, BitRate: 2_304_000 }],
        },
      ],
    });
    expect(track).toMatchObject({
      artist: "Joni, Guest",
      albumArtist: "Joni",
      artistId: "ar1",
      trackNo: 7,
      duration: 240,
      suffix: "m4a",
      contentType: "audio/mp4",
      sonvella: true,
      bitRate: 2304,
      artId: "al1",
      starred: true,
      badge: "ALAC 24/96",
    });
  });
});
