import { describe, expect, it } from "vitest";
import { plan, track } from "../testing/sync_plans";
import { memoryCard } from "../testing/memory_card";
import { CardDirHandle, CardFolder } from "./card_bridge";
import { readScanCache } from "./files";
import { applyFound, findSongsOnCard, matchFoundSongs, matchKey, tagsFromPath, type CardSong } from "./matching";

describe("tagsFromPath", () => {
  it.each([
    ["Artist/Album (1999)/01 Title.flac", { title: "Title", trackNo: 1, discNo: null, album: "Album", artist: "Artist" }],
    ["Album [2001]/2-03 - Some Artist - Song Name.mp3", { title: "Song Name", trackNo: 3, discNo: 2, album: "Album", artist: null }],
    ["A/B/C/1.07_Track.mp3", { title: "Track", trackNo: 7, discNo: 1, album: "C", artist: "B" }],
    ["loose.mp3", { title: "loose", trackNo: null, discNo: null, album: null, artist: null }],
  ])("%s", (path, tags) => {
    expect(tagsFromPath(path)).toMatchObject(tags);
  });
});

describe("matchKey", () => {
  it.each([
    ["The Beatles", "beatles"],
    ["Café del Mar", "cafe del mar"],
    ["Song (feat. Someone)", "song"],
    ["Song (Remastered 2009)", "song"],
    ["Song ft. Someone", "song"],
    ["Simon & Garfunkel", "simon and garfunkel"],
    ["Who: Me?", "who me"],
    ["Ｆｕｌｌ　Ｗｉｄｔｈ", "full width"],
  ])("%s → %s", (text, key) => {
    expect(matchKey(text)).toBe(key);
  });
});

describe("matchFoundSongs", () => {
  const tags = { title: "Song", artist: "Band", album: "Record", trackNo: 1, discNo: 1, duration: 200, originalSize: 5000, suffix: "flac" };
  const planned = track("t", "al1", 5000, { tags });
  const song = (path: string, size: number, extra: Partial<NonNullable<CardSong["tags"]>> = {}): CardSong => ({
    path,
    size,
    tags: { title: null, artist: null, album: null, albumArtist: null, trackNo: null, discNo: null, duration: null, sonvella: null, ...extra },
  });

  it("finds the same file elsewhere on the card by its size and kind", () => {
    expect(matchFoundSongs([planned], [song("Mine/x.flac", 5000)], "original")).toEqual({ t: { path: "Mine/x.flac", size: 5000 } });
  });

  it("finds a song by its tags, within 3 s, and refuses one whose track number differs", () => {
    const close = song("Band/Record/01 Song.mp3", 3000, { duration: 202 });
    expect(matchFoundSongs([planned], [close], "device-safe")).toEqual({ t: { path: close.path, size: 3000 } });
    expect(matchFoundSongs([planned], [song("Band/Record/02 Song.mp3", 3000)], "device-safe")).toEqual({});
    expect(matchFoundSongs([planned], [song("Band/Record/01 Song.mp3", 3000, { duration: 210 })], "device-safe")).toEqual({});
  });

  it("gives no match when the two best candidates score the same", () => {
    const twins = [song("Band/Record/01 Song.mp3", 3000), song("Band/Record (2000)/01 Song.mp3", 3100)];
    expect(matchFoundSongs([planned], twins, "device-safe")).toEqual({});
  });

  it("takes only files that suit the player's audio", () => {
    const files = [song("Band/Record/01 Song.aiff", 3000), song("Band/Record/01 Song.m4a", 3000, { sonvella: true })];
    expect(matchFoundSongs([planned], files, "mp3-320")).toEqual({});
    expect(matchFoundSongs([planned], [files[0]], "original")).toEqual({ t: { path: files[0].path, size: 3000 } });
  });
});

describe("applyFound", () => {
  it("drops covers of wholly found albums and points playlists at the found songs under a new version", () => {
    const a1 = track("a1", "A");
    const a2 = track("a2", "A");
    const b1 = track("b1", "B");
    const cover = (album: string) => ({ albumId: album, path: `Music/Artist/${album}/cover.jpg`, url: `/api/art/${album}`, version: "1" });
    const content = ["#EXTM3U", "../" + a1.path, "/" + b1.path, b1.path.slice("Music/".length), "../" + a2.path].join("\n");
    const adjusted = applyFound(
      plan([a1, a2, b1], { covers: [cover("A"), cover("B")], playlists: [{ playlistId: "p", path: "Playlists/p.m3u", content, version: "v1" }] }),
      { a1: { path: "Mine/a1.flac", size: 1 }, b1: { path: "Music/Old/b1.flac", size: 1 } },
    );
    expect(adjusted.covers.map((c) => c.albumId)).toEqual(["A"]);
    expect(adjusted.playlists[0].content.split("\n")).toEqual(["#EXTM3U", "../Mine/a1.flac", "/Music/Old/b1.flac", "Old/b1.flac", "../" + a2.path]);
    expect(adjusted.playlists[0].version).toMatch(/^v1~f[0-9a-z]+$/);
    const again = applyFound(plan([a1, a2, b1], { playlists: [{ playlistId: "p", path: "Playlists/p.m3u", content, version: "v1" }] }), {
      a1: { path: "Mine/a1.flac", size: 1 },
      b1: { path: "Music/Old/b1.flac", size: 1 },
    });
    expect(again.playlists[0].version).toBe(adjusted.playlists[0].version);
  });
});

describe("findSongsOnCard", () => {
  it("lists audio the sync doesn't own, skipping hidden and system folders and another card's music, and reuses cached tags", async () => {
    const card = memoryCard();
    card.put("Music/A/01 own.flac", "ours");
    card.put("Mine/own.mp3", "mine!");
    card.put("Mine/notes.txt", "x");
    card.put(".hidden/x.mp3", "x");
    card.put("System Volume Information/x.mp3", "x");
    card.put("Old/.sonvella/sync.json", JSON.stringify({ format: "sonvella-sync", version: 1, tracks: { t: { path: "Music/B/1.mp3", sha256: "h", variant: "v", size: 1 } } }));
    card.put("Old/Music/B/1.mp3", "x");
    card.tags.set("Mine/own.mp3", { title: "Own", artist: null, album: null, albumArtist: null, trackNo: null, discNo: null, duration: 1, sonvella: false });
    const folder = new CardFolder(CardDirHandle.card({ path: card.root, name: "card" }, card.invoke));
    const first = await findSongsOnCard(folder, new Set(["music/a/01 own.flac"]), new Map(), new AbortController().signal);
    expect(first.songs.map((s) => s.path)).toEqual(["Mine/own.mp3"]);
    expect(first.songs[0].tags?.title).toBe("Own");
    card.calls.length = 0;
    await findSongsOnCard(folder, new Set(), readScanCache(JSON.stringify({ version: 1, files: Object.fromEntries(first.cache) })), new AbortController().signal);
    expect(card.calls.filter((call) => call.command === "fs_tags").map((call) => call.args.rel)).toEqual(["Music/A/01 own.flac"]);
  });
});
