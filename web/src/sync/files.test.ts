import { describe, expect, it } from "vitest";
import {
  ancestorFolders,
  appleDoublePath,
  foldPath,
  isMusicPath,
  isOwnedKindPath,
  isSafeSegment,
  isValidMusicFolder,
  readManifest,
  readPlayerMarker,
  readScanCache,
  writeManifest,
  writeScanCache,
} from "./files";

const manifestText = (extra: Record<string, unknown>) => JSON.stringify({ format: "sonvella-sync", version: 1, ...extra });

describe("readManifest", () => {
  it.each([
    ["a newer version", { format: "sonvella-sync", version: 2 }, "This sync file is from a newer version of Sonvella"],
    ["a foreign format", { format: "other", version: 1 }, "Not a Sonvella sync file"],
    ["a list", [], "Not a Sonvella sync file"],
  ])("refuses %s", (_, value, message) => {
    expect(() => readManifest(JSON.stringify(value))).toThrow(message);
  });

  it("keeps valid entries and drops bad ones silently", () => {
    const manifest = readManifest(
      manifestText({
        account: "acc",
        cardId: 7,
        tracks: {
          t1: { path: "Music/A/01 x.flac", sha256: "h", variant: "original", size: 10, extra: true },
          t2: { path: "music/A/02 y.flac", sha256: "h", variant: "original", size: 10 },
          t3: { path: "Music/A/03 z.flac", sha256: "h", variant: "original", size: -1 },
          t4: { path: "Music/A/04 w.flac", sha256: 5, variant: "original", size: 1 },
          t5: "nonsense",
        },
        playlists: {
          p1: { path: "Playlists/x.m3u", version: "1", size: 3 },
          p2: { path: "x.m3u", version: "1", size: 3 },
          p3: { path: "Mix.M3U8", version: "1", size: 3 },
        },
        found: { f1: { path: "Mine/own.mp3", size: 4 }, f2: { path: "../up.mp3", size: 4 } },
        pending: ["Music/A/05.flac", "Elsewhere.txt", 3],
        dirs: ["Music/A", "Other/B"],
        lastSync: { at: "2026-01-01T00:00:00.000Z", copied: 2, removed: "x", stopped: "yes", skipped: [{ path: "p", message: "m", reason: 1 }, { path: 1 }] },
      }),
    );
    expect(Object.keys(manifest.tracks)).toEqual(["t1"]);
    expect(manifest.tracks.t1).toEqual({ path: "Music/A/01 x.flac", sha256: "h", variant: "original", size: 10 });
    expect(Object.keys(manifest.playlists)).toEqual(["p1", "p3"]);
    expect(Object.keys(manifest.found)).toEqual(["f1"]);
    expect(manifest.pending).toEqual(["Music/A/05.flac"]);
    expect(manifest.dirs).toEqual(["Music/A"]);
    expect(manifest.cardId).toBeUndefined();
    expect(manifest.musicFolder).toBeUndefined();
    expect(manifest.lastSync).toMatchObject({ copied: 2, removed: 0, stopped: false, skipped: [{ path: "p", message: "m" }] });
    expect(manifest.lastSync!.skipped[0]).not.toHaveProperty("reason");
  });

  it("reads paths against the manifest's music folder, and an empty one puts albums at the top", () => {
    const entry = (path: string) => ({ path, sha256: "h", variant: "v", size: 1 });
    const manifest = readManifest(
      manifestText({ musicFolder: "", tracks: { a: entry("Artist/Album/01.flac"), b: entry("System Volume Information/x/1.flac"), c: entry(".hidden/x/1.flac") } }),
    );
    expect(manifest.musicFolder).toBe("");
    expect(Object.keys(manifest.tracks)).toEqual(["a"]);
  });

  it("writes one blank per level and a final line feed, leaving out the default music folder", () => {
    const manifest = readManifest(manifestText({ musicFolder: "Music", account: "acc" }));
    const text = writeManifest({ ...manifest, musicFolder: "Music" });
    expect(text.endsWith("}\n")).toBe(true);
    expect(text).toContain('\n "format": "sonvella-sync"');
    expect(text).not.toContain("musicFolder");
    expect(readManifest(text)).toEqual(manifest);
  });
});

describe("card path rules", () => {
  it.each([
    ["a plain name", "01 Song.flac", true],
    ["255 bytes", "é".repeat(127) + "a", true],
    ["256 bytes", "é".repeat(128), false],
    ["a trailing full stop", "Album.", false],
    ["a trailing blank", "Album ", false],
    ["a colon", "Who: Me?", false],
    ["a control character", "a\u0001b", false],
    ["a dot segment", "..", false],
  ])("a segment with %s is safe: %s", (_, segment, safe) => {
    expect(isSafeSegment(segment)).toBe(safe);
  });

  it.each([
    ["Music/A/b.flac", "Music/A/b.flac", "Music", true],
    ["music/… under Music", "music/A/b.flac", "Music", false],
    ["Playlists/x.m3u", "Playlists/x.m3u", "Music", true],
    ["1024 characters", "Music/" + "a/".repeat(507) + "bcde", "Music", true],
    ["1025 characters", "Music/" + "a/".repeat(507) + "bcdef", "Music", false],
    ["Artist/Album/01.flac", "Artist/Album/01.flac", "", true],
    ["System Volume Information/x.flac", "System Volume Information/x.flac", "", false],
    [".hidden/x.flac", ".hidden/x.flac", "", false],
  ])("music path rule: %s", (_, path, music, expected) => {
    expect(isMusicPath(path, music)).toBe(expected);
  });

  it("owns playlists at the top only as .m3u8 and music only below the music folder", () => {
    expect([isOwnedKindPath("Mix.M3U8", "Music"), isOwnedKindPath("x.m3u", "Music"), isOwnedKindPath("Music", "Music")]).toEqual([true, false, false]);
  });

  it("folds a decomposed letter and letter case like the card does", () => {
    expect(foldPath("Music/Cafe\u0301/X.flac")).toBe(foldPath("music/CAF\u00e9/x.flac"));
  });

  it.each([
    ["", true],
    ["Music", true],
    ["Mu/sic", false],
    [" Music", false],
    [".Music", false],
    ["PLAYLISTS", false],
    ["a".repeat(61), false],
  ])("music folder %j is usable: %s", (name, usable) => {
    expect(isValidMusicFolder(name)).toBe(usable);
  });

  it("names ancestors and the AppleDouble companion", () => {
    expect(ancestorFolders("A/B/c")).toEqual(["A", "A/B"]);
    expect(appleDoublePath("Music/A/01 x.flac")).toBe("Music/A/._01 x.flac");
  });
});

describe("scan cache and player marker", () => {
  it("round-trips the cache and answers empty for anything unusable", () => {
    const cache = readScanCache(JSON.stringify({ version: 1, files: { "a.mp3": { size: 3, tags: null }, bad: { size: -1 } } }));
    expect([...cache.keys()]).toEqual(["a.mp3"]);
    expect(readScanCache(writeScanCache(cache))).toEqual(cache);
    for (const text of [null, "nope", JSON.stringify({ version: 2, files: {} })]) expect(readScanCache(text).size).toBe(0);
  });

  it("reads the marker's music folder only from a marker of the right format", async () => {
    const card = (text: string | null) => ({ readText: async () => text });
    expect(await readPlayerMarker(card(JSON.stringify({ format: "sonvella-player", music_folder: "MUSIC" })))).toBe("MUSIC");
    expect(await readPlayerMarker(card(JSON.stringify({ format: "x", music_folder: "MUSIC" })))).toBeNull();
    expect(await readPlayerMarker(card("{"))).toBeNull();
    expect(await readPlayerMarker(card(null))).toBeNull();
  });
});
