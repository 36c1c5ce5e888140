// sync.json comes from a card anyone may have written to: whatever it holds, the reader answers a
// manifest of sound entries or one of its own two refusals (or the JSON reader's syntax error).
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { checkProperty, PROPERTY_TIMEOUT_MS, readsOrRefuses, textOf } from "../testing/outside_input";
import { NEWER_SYNC_FILE, NOT_A_SYNC_FILE, readManifest, writeManifest } from "./files";

const refusal = (error: unknown) =>
  error instanceof SyntaxError || (error instanceof Error && [NOT_A_SYNC_FILE, NEWER_SYNC_FILE].includes(error.message));

const anyValue = fc.oneof(fc.jsonValue({ maxDepth: 2 }), fc.constantFrom(-1, 1.5, 2 ** 60, "", "Music/a.flac", "../x", "/abs", null));
const path = fc.oneof(
  fc.constantFrom("Music/A/B/01.flac", "Music/../etc", "Music//x", "music/a.mp3", "Playlists/p.m3u8", "C:/x", "Music/\u0000"),
  fc.string({ maxLength: 40 }),
);
const entry = fc.record(
  { path, sha256: anyValue, variant: anyValue, size: anyValue, version: anyValue },
  { requiredKeys: [] },
);
const manifest = fc.record(
  {
    format: fc.oneof(fc.constant("sonvella-sync"), anyValue),
    version: fc.oneof(fc.constant(1), anyValue),
    account: anyValue,
    cardId: anyValue,
    player: anyValue,
    musicFolder: fc.oneof(fc.constantFrom("Music", "Songs", "", "../x", "a/b"), anyValue),
    updatedAt: anyValue,
    tracks: fc.oneof(fc.dictionary(fc.string({ maxLength: 8 }), fc.oneof(entry, anyValue)), fc.array(entry), anyValue),
    covers: fc.oneof(fc.dictionary(fc.string({ maxLength: 8 }), entry), anyValue),
    playlists: fc.oneof(fc.dictionary(fc.string({ maxLength: 8 }), entry), anyValue),
    found: fc.oneof(fc.dictionary(fc.string({ maxLength: 8 }), entry), anyValue),
    pending: fc.oneof(fc.array(fc.oneof(path, anyValue)), anyValue),
    dirs: fc.oneof(fc.array(fc.oneof(path, anyValue)), anyValue),
    lastSync: fc.oneof(fc.dictionary(fc.string({ maxLength: 8 }), anyValue), anyValue),
  },
  { requiredKeys: [] },
);

describe("readManifest over any card's file", () => {
  it("reads a manifest of any shape into one it can write and read again, or refuses it", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    checkProperty(manifest, (value) => {
      const read = readsOrRefuses(() => readManifest(JSON.stringify(value)), refusal);
      if (read) expect(readManifest(writeManifest(read))).toEqual(read);
    });
  });

  it("refuses any text that isn't a manifest with its own words or the JSON reader's", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    const text = textOf(['{"format":"sonvella-sync","version":1,', '"tracks":{', '"path":"Music/', '}', ']', '"', "\\u", "\uFEFF"]);
    checkProperty(text, (value) => {
      readsOrRefuses(() => readManifest(value), refusal);
    });
  });
});
