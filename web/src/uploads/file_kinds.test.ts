import { describe, expect, it } from "vitest";
import { albumKeyOf, fileKind, isIgnoredPath } from "./file_kinds";

describe("file kinds", () => {
  it.each([
    ["Album/01.FLAC", "audio", undefined],
    ["a.aif", "audio", undefined],
    ["Album/Cover.JPG", "art", undefined],
    ["folder.webp", "art", undefined],
    ["Album/back.jpg", "unsupported", ".jpg files are not supported"],
    ["album.cue", "unsupported", ".cue files are not supported"],
    ["README", "unsupported", "Files need an extension"],
    [".flac", "unsupported", "Files need an extension"],
  ])("%s is %s", (path, kind, reason) => {
    expect(fileKind(path)).toEqual(reason ? { kind, reason } : { kind });
  });

  it.each([
    ["Album/Thumbs.db", true],
    ["desktop.ini", true],
    ["Album/.DS_Store", true],
    [".git/x.flac", true],
    ["__MACOSX/Album/01.flac", true],
    ["Album/01.flac", false],
    ["Album.v2/01.flac", false],
  ])("%s is ignored: %s", (path, ignored) => {
    expect(isIgnoredPath(path)).toBe(ignored);
  });

  it.each([
    ["Artist/Album (1999)/CD1/01.flac", "Artist/Album (1999)"],
    ["Artist/Album/disc 2/01.flac", "Artist/Album"],
    ["Artist/Album/Disk12/01.flac", "Artist/Album"],
    ["Artist/Album/CD123/01.flac", "Artist/Album/CD123"],
    ["Album\\\\01.flac", "Album"],
    ["01.flac", ""],
  ])("%s belongs to album %j", (path, key) => {
    expect(albumKeyOf(path)).toBe(key);
  });
});
