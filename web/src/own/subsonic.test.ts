import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, json, type LoggedRequest } from "../testing/fake_fetch";
import { subsonicSource } from "./subsonic";

const ok = (body: Record<string, unknown> = {}) => json({ "subsonic-response": { status: "ok", version: "1.16.1", ...body } });
const failed = (code: number, message = "") =>
  json({ "subsonic-response": { status: "failed", version: "1.16.1", error: { code, message } } });

let origin: ReturnType<typeof installFakeFetch>;
const source = () => subsonicSource({ base: "/own", username: "ana" });

/** A Subsonic route that checks what every call must carry, and that the page adds no credentials. */
function subsonic(method: string, answer: (request: LoggedRequest) => Response) {
  origin.on("GET", `/own/rest/${method}.view`, (request) => {
    expect([request.query.get("v"), request.query.get("c"), request.query.get("f")]).toEqual(["1.16.1", "Sonvella", "json"]);
    for (const secret of ["u", "p", "t", "s"]) expect(request.query.has(secret)).toBe(false);
    expect(request.headers.accept).toBe("application/json");
    return answer(request);
  });
}

const song = (n: number) => ({ id: `s${n}`, title: `Song ${n}`, album: "A", albumId: "al1", duration: 200, suffix: "flac", bitDepth: 16, samplingRate: 44100 });

beforeEach(() => {
  origin = installFakeFetch();
});
afterEach(() => vi.unstubAllGlobals());

describe("Subsonic source", () => {
  it.each([
    [40, 401, "Wrong username or password."],
    [41, 401, "This server does not accept token sign-in for this account."],
    [50, 403, "Your account on this server is not allowed to do that."],
    [70, 404, "Not found on the server."],
    [30, 500, "This server speaks a Subsonic version the app does not support."],
  ])("maps error code %i to status %i and its sentence", async (code, status, message) => {
    subsonic("getPlaylists", () => failed(code, "whatever"));
    await expect(source().playlists()).rejects.toMatchObject({ status, message, code: String(code) });
  });

  it.each([
    ["a failed answer with a message", () => failed(0, "Database locked"), "The server said: Database locked."],
    ["a failed answer without one", () => failed(0), "The server refused that."],
    ["HTTP 404 without a Subsonic body", () => new Response("nope", { status: 404 }), "No Navidrome, Jellyfin or other Subsonic server at that address."],
    ["HTTP 401 without a Subsonic body", () => json({ error: "Sign in to your server again.", code: "signed_out" }, 401), "Wrong username or password."],
    ["HTTP 503", () => new Response("", { status: 503 }), "Something went wrong on the server (503)."],
    ["an answer without a status", () => json({ "subsonic-response": { version: "1.16.1" } }), "No Navidrome, Jellyfin or other Subsonic server at that address."],
    ["nothing at all", () => new Response("<html></html>"), "No Navidrome, Jellyfin or other Subsonic server at that address."],
  ])("words %s", async (_name, answer, message) => {
    subsonic("getPlaylists", answer);
    await expect(source().playlists()).rejects.toMatchObject({ message });
  });

  it("pages songs by 200 while full pages come, and ends on a short page", async () => {
    subsonic("search3", (request) => {
      const offset = Number(request.query.get("songOffset"));
      expect([request.query.get("query"), request.query.get("songCount"), request.query.get("artistCount")]).toEqual(["", "200", "0"]);
      const count = offset === 0 ? 200 : 37;
      return ok({ searchResult3: { song: Array.from({ length: count }, (_, i) => song(offset + i)) } });
    });
    const first = await source().tracks({ sort: "recent", from: "all", starred: false }, 0);
    expect([first.tracks.length, first.total]).toEqual([200, 201]);
    const second = await source().tracks({ sort: "recent", from: "all", starred: false }, 200);
    expect([second.tracks.length, second.total]).toEqual([37, 237]);
  });

  it("turns a song into the page's track record", async () => {
    subsonic("getAlbum", () =>
      ok({
        album: {
          id: "al1",
          name: "Blue",
          artist: "Joni",
          songCount: 2,
          coverArt: "al-1",
          created: "2021-05-01T10:20:30.123456Z",
          song: [
            { ...song(1), track: 1, discNumber: 1, starred: "2020-01-01", artist: "Joni", coverArt: "al-1", bitRate: 900 },
            { ...song(2), path: "Joni/Blue/02 River.m4a", suffix: undefined, contentType: "audio/mp4; codecs=alac", bitDepth: 24, samplingRate: 96000 },
          ],
        },
      }),
    );
    const { album, tracks } = await source().album("al1");
    expect(tracks[0]).toMatchObject({ id: "s1", trackNo: 1, starred: true, artId: "al-1", sonvella: true, badge: "FLAC 16/44.1" });
    expect(tracks[1]).toMatchObject({ suffix: "m4a", sonvella: true, badge: "ALAC 24/96", starred: false });
    expect(album).toMatchObject({ badge: "Mixed", createdAt: "2021-05-01T10:20:30.123Z", trackCount: 2 });
  });

  it("creates a playlist with the first 100 songs and adds the rest in chunks", async () => {
    const ids = Array.from({ length: 250 }, (_, i) => `s${i}`);
    subsonic("createPlaylist", (request) => {
      expect(request.query.getAll("songId")).toEqual(ids.slice(0, 100));
      return ok({ playlist: { id: "p9", name: "Mix", owner: "ana" } });
    });
    const added: string[][] = [];
    subsonic("updatePlaylist", (request) => {
      expect(request.query.get("playlistId")).toBe("p9");
      added.push(request.query.getAll("songIdToAdd"));
      return ok();
    });
    subsonic("getPlaylist", () => ok({ playlist: { id: "p9", name: "Mix", owner: "ANA", entry: [song(1)] } }));
    const made = await source().createPlaylist("Mix", ids);
    expect(added.map((chunk) => chunk.length)).toEqual([100, 50]);
    expect(made).toMatchObject({ playlist: { id: "p9", owner: null } });
  });

  it("falls back to plain lyrics by artist and title when the structured call is refused", async () => {
    subsonic("getLyricsBySongId", () => failed(70, "Not found"));
    subsonic("getLyrics", (request) => {
      expect([request.query.get("artist"), request.query.get("title")]).toEqual(["Joni", "River"]);
      return ok({ lyrics: { value: "It's coming on Christmas\r\nThey're cutting down trees" } });
    });
    const lyrics = await source().lyrics({ id: "s2", artist: "Joni", title: "River" });
    expect(lyrics).toMatchObject({ status: "ready", plain: "It's coming on Christmas\nThey're cutting down trees", synced: null });
  });

  it("reads synced lyrics with their offset", async () => {
    subsonic("getLyricsBySongId", () =>
      ok({
        lyricsList: {
          structuredLyrics: [
            { synced: false, line: [{ value: "plain" }] },
            { synced: true, offset: 500, line: [{ start: 61_000, value: "second" }, { start: 200, value: "first" }] },
          ],
        },
      }),
    );
    const lyrics = await source().lyrics({ id: "s1", artist: "", title: "" });
    expect(lyrics.synced).toEqual([
      { timeMs: 0, text: "first" },
      { timeMs: 60_500, text: "second" },
    ]);
    expect(lyrics.lrc).toBe("[00:00.00]first\n[01:00.50]second");
  });

  it("asks the server to convert for the data saver, and never for the original", () => {
    const s = source();
    const caps = s.caps({ original: true, flac: true, lossy: null, dataSaver: "opus" });
    expect(caps).toMatchObject({ flac: false, lossy: "mp3", dataSaver: "mp3" });
    expect(s.streamUrl("s1", "original", caps)).toBe("/own/rest/stream.view?v=1.16.1&c=Sonvella&f=json&id=s1&format=raw");
    expect(s.streamUrl("s1", "data-saver", caps)).toContain("format=mp3&maxBitRate=128");
    expect(s.coverArtUrl("al-1", 299.6)).toContain("getCoverArt.view?v=1.16.1&c=Sonvella&f=json&id=al-1&size=300");
  });
});
