import { describe, expect, it } from "vitest";
import type { UploadItem } from "./items";
import { albumLine, fileStatusLabel, uploadAlbums, type UploadedAlbum } from "./upload_albums";

const item = (path: string, status: UploadItem["status"], extra: Partial<UploadItem> = {}): UploadItem =>
  ({ id: path, path, size: 100, kind: path.endsWith(".jpg") ? "art" : "audio", status, sent: 0, ...extra });

describe("uploaded albums", () => {
  it("groups this page's files by album, joins the service's history of the same folder, and orders by state", () => {
    const history: UploadedAlbum[] = [
      { folder: "Band/Old", albumId: "al-old", tracks: [{ path: "Band/Old/01.flac", status: "added", trackId: "t1" }] },
      { folder: "Band/Live/CD1", albumId: "al-live", tracks: [{ path: "Band/Live/CD1/01.flac", status: "added", trackId: "t2" }] },
      { folder: "Band/Live/CD2", albumId: null, tracks: [{ path: "Band/Live/CD2/01.flac", status: "rejected", trackId: null }] },
      { folder: "Band/Same", albumId: null, tracks: [{ path: "Band/Same/01.flac", status: "skipped", trackId: null }] },
    ];
    const items = [
      item("Band/New/01.flac", "uploading", { sent: 50 }), item("Band/New/02.flac", "added"), item("Band/New/cover.jpg", "waiting"),
      item("Band/Queued/01.flac", "queued"),
      item("Band/Stop/01.flac", "cancelled"), item("Band/Stop/02.flac", "added"),
      item("Band/Old/01.flac", "skipped"),
    ];
    const cards = uploadAlbums(items, history);
    expect(cards.map((card) => [card.key, card.state, albumLine(card), card.albumId])).toEqual([
      ["Band/New", "active", "1 of 2", null],
      ["Band/Queued", "waiting", "Waiting", null],
      ["Band/Live", "problem", "1 track not added", "al-live"],
      ["Band/Stop", "stopped", "Stopped", null],
      ["Band/Old", "skipped", "Already in your library", "al-old"],
      ["Band/Same", "skipped", "Already in your library", null],
    ]);
    expect(cards[0]).toMatchObject({ title: "New", artist: "Band", progress: 150 / 300, total: 2 });
    expect(uploadAlbums([item("01.flac", "added", { albumId: "al-1" })], [])).toMatchObject([{ title: "Files", artist: null, albumId: "al-1" }]);
    expect(uploadAlbums([], [{ folder: "Nell - Deep Water", albumId: null, tracks: [{ path: "Nell - Deep Water/01.flac", status: "added", trackId: "t" }] }]))
      .toMatchObject([{ key: "Nell - Deep Water", title: "Deep Water", artist: "Nell", state: "done" }]);
    expect(albumLine(uploadAlbums([item("A/01.flac", "added"), item("A/02.flac", "skipped")], [])[0])).toBe("1 track added");
  });

  it("names an album as the service filed it, else by the tags sent with its files, else by its folders", () => {
    const history: UploadedAlbum[] = [
      { folder: "Nell - Harbor Lights", albumId: "al-1", title: "Harbor Lights (Deluxe)", artist: "Nell", tracks: [{ path: "Nell - Harbor Lights/01.flac", status: "added", trackId: "t1" }] },
      { folder: "Band/Unfiled", albumId: null, title: null, artist: null, tracks: [{ path: "Band/Unfiled/01.flac", status: "rejected", trackId: null }] },
    ];
    const items = [
      item("Nell - Harbor Lights/02.flac", "added"), item("Mixes/Summer/01.flac", "uploading"), item("Band/Plain/01.flac", "waiting"),
    ];
    const sent: Record<string, Record<string, unknown>> = {
      "Nell - Harbor Lights/02.flac": { album: "Typed over" },
      "Mixes/Summer/01.flac": { album: "Summer Mix", title: "Opener" },
    };
    const named = Object.fromEntries(uploadAlbums(items, history, (path) => sent[path]).map((card) => [card.key, [card.title, card.artist]]));
    expect(named).toEqual({
      "Nell - Harbor Lights": ["Harbor Lights (Deluxe)", "Nell"],
      "Mixes/Summer": ["Summer Mix", "Mixes"],
      "Band/Plain": ["Plain", "Band"],
      "Band/Unfiled": ["Unfiled", "Band"],
    });
  });

  it.each([
    ["queued", 0, "Checking"], ["waiting", 0, "Waiting"], ["uploading", 333, "Uploading 33%"], ["uploading", 1000, "Uploading 100%"],
    ["processing", 0, "Reading tags"], ["added", 0, "Added"], ["skipped", 0, "Already there"], ["art", 0, "Folder art"],
    ["rejected", 0, "Rejected"], ["failed", 0, "Failed"], ["cancelled", 0, "Stopped"],
  ])("a %s file (%i of 1000 bytes sent) reads %s", (status, sent, label) => {
    expect(fileStatusLabel(status, sent, 1000)).toBe(label);
  });
});
