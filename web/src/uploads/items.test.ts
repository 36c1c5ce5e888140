import { describe, expect, it } from "vitest";
import { uploadReducer, type UploadAction, type UploadItem } from "./items";

const item = (id: string, status: UploadItem["status"], extra: Partial<UploadItem> = {}): UploadItem =>
  ({ id, path: `A/${id}.flac`, size: 100, kind: "audio", status, sent: 0, ...extra });

describe("upload reducer", () => {
  const cases: [string, UploadItem[], UploadAction, Partial<UploadItem>[] | "same"][] = [
    ["hashing starts only a queued item", [item("u1", "queued")], { type: "hashing", id: "u1" }, [{ status: "hashing" }]],
    ["hashing an item already waiting changes nothing", [item("u1", "waiting")], { type: "hashing", id: "u1" }, "same"],
    ["a hash moves the item to checking", [item("u1", "hashing")], { type: "hashed", id: "u1", sha256: "ab" }, [{ status: "checking", sha256: "ab" }]],
    ["checked: held hashes skip, the rest wait, other batches stay",
      [item("u1", "checking", { sha256: "aa" }), item("u2", "checking", { sha256: "bb" }), item("u3", "checking"), item("u4", "checking", { sha256: "aa" })],
      { type: "checked", ids: ["u1", "u2", "u3"], existing: new Set(["aa"]) },
      [{ status: "skipped", reason: "Already in your library" }, { status: "waiting" }, { status: "waiting" }, { status: "checking" }]],
    ["start clears the reason", [item("u1", "failed", { reason: "Connection lost" })], { type: "start", id: "u1" }, [{ status: "uploading", reason: undefined }]],
    ["progress is capped at the size", [item("u1", "uploading")], { type: "progress", id: "u1", sent: 500 }, [{ sent: 100 }]],
    ["progress after the end changes nothing", [item("u1", "processing", { sent: 100 })], { type: "progress", id: "u1", sent: 50 }, "same"],
    ["sent moves to processing", [item("u1", "uploading", { sent: 40 })], { type: "sent", id: "u1" }, [{ status: "processing", sent: 100 }]],
    ["an added result keeps ids and note", [item("u1", "processing")],
      { type: "result", id: "u1", result: { status: "added", trackId: "t1", albumId: "a1", note: "Converted" } },
      [{ status: "added", sent: 100, trackId: "t1", albumId: "a1", reason: "Converted" }]],
    ["a skipped result", [item("u1", "processing")], { type: "result", id: "u1", result: { status: "skipped", trackId: "t9" } },
      [{ status: "skipped", reason: "Already in your library", trackId: "t9" }]],
    ["a rejected result", [item("u1", "processing")], { type: "result", id: "u1", result: { status: "rejected", reason: "No room left" } },
      [{ status: "rejected", reason: "No room left" }]],
    ["a cancelled item ignores a late result", [item("u1", "cancelled")], { type: "result", id: "u1", result: { status: "art" } }, "same"],
    ["a cancelled item ignores a late failure", [item("u1", "cancelled")], { type: "failed", id: "u1", reason: "x" }, "same"],
    ["retry: unhashed music is hashed again, hashed music and art wait",
      [item("u1", "failed", { sent: 50, reason: "x" }), item("u2", "cancelled", { sha256: "aa" }), item("u3", "failed", { kind: "art" }), item("u4", "added")],
      { type: "retry", ids: new Set(["u1", "u2", "u3", "u4"]) },
      [{ status: "queued", sent: 0, reason: undefined }, { status: "waiting" }, { status: "waiting" }, { status: "added" }]],
    ["cancel leaves processing and finished items",
      [item("u1", "uploading", { reason: "r" }), item("u2", "processing"), item("u3", "added"), item("u4", "queued")],
      { type: "cancel" }, [{ status: "cancelled", reason: undefined }, { status: "processing" }, { status: "added" }, { status: "cancelled" }]],
    ["cancel by ids", [item("u1", "waiting"), item("u2", "waiting")], { type: "cancel", ids: new Set(["u2"]) },
      [{ status: "waiting" }, { status: "cancelled" }]],
    ["clear finished keeps active items", [item("u1", "added"), item("u2", "waiting"), item("u3", "failed")], { type: "clearFinished" },
      [{ id: "u2" }]],
    ["clear finished with nothing finished", [item("u1", "waiting")], { type: "clearFinished" }, "same"],
  ];

  it.each(cases)("%s", (_, items, action, expected) => {
    const next = uploadReducer(items, action);
    if (expected === "same") return expect(next).toBe(items);
    expect(next).toHaveLength(expected.length);
    expected.forEach((fields, i) => expect(next[i]).toMatchObject(fields));
  });
});
