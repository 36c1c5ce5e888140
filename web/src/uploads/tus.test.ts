import { describe, expect, it } from "vitest";
import type { HttpRequest, HttpStack } from "tus-js-client";
import { bytesHttpStack } from "./bytes_http_stack";
import { ChunkSlice } from "./read_ahead";
import {
  failureOutcome, replaceFingerprint, replaceMetadata, resultFromBody, shouldRetry, uploadFingerprint, uploadMetadata,
} from "./tus";
import { pollUploadResult, RESULT_UNKNOWN, uploadIdOf } from "./upload_result";

const file = new File(["abc"], "01 Song.flac", { lastModified: 1700000000123 });

describe("tus uploads", () => {
  it("names uploads and replacements so that a reloaded page finds them again", () => {
    expect(uploadFingerprint("Band/Album/01 Song.flac", file)).toBe("sonvella|Band/Album/01 Song.flac|3|1700000000123");
    expect(replaceFingerprint("trk7", file)).toBe("sonvella-replace|trk7|01 Song.flac|3|1700000000123");
    expect(replaceMetadata("trk7", file)).toEqual({ filename: "01 Song.flac", relativePath: "01 Song.flac", replace: "trk7" });
    expect(uploadMetadata("Band/Album/01 Song.flac", "keep")).toEqual({ filename: "01 Song.flac", relativePath: "Band/Album/01 Song.flac", convert: "keep" });
    expect(JSON.parse(uploadMetadata("x/1.flac", "flac", { album: "Ä", trackNo: 1 }).tags)).toEqual({ album: "Ä", trackNo: 1 });
  });

  it.each([[undefined, true], [500, true], [409, true], [423, true], [429, true], [400, false], [404, false], [413, false]])(
    "status %s is retried: %s", (status, retried) => expect(shouldRetry(status)).toBe(retried));

  it.each([
    [401, "{}", { failed: "You were signed out. Sign in and try again." }],
    [413, '{"error":"No room left in your Kestle"}', { result: { status: "rejected", reason: "No room left in your Kestle" } }],
    [400, '{"status":"rejected","reason":"Not music"}', { result: { status: "rejected", reason: "Not music" } }],
    [415, "plain words", { result: { status: "rejected", reason: "plain words" } }],
    [400, "x".repeat(161), { result: { status: "rejected", reason: `${"x".repeat(157)}...` } }],
    [400, "x".repeat(160), { result: { status: "rejected", reason: "x".repeat(160) } }],
    [404, "", { failed: "The server had a problem with this file" }],
    [502, "Bad answer", { failed: "The server had a problem with this file" }],
    [undefined, "", { failed: "Connection lost" }],
  ])("a failure with status %s and body %j", (status, body, outcome) => {
    expect(failureOutcome(status, body)).toEqual(outcome);
  });

  it.each([
    ['{"status":"added","trackId":"t1","albumId":"a1"}', { status: "added", trackId: "t1", albumId: "a1", note: undefined }],
    ['{"status":"skipped","trackId":"t2"}', { status: "skipped", trackId: "t2", reason: undefined }],
    ['{"status":"processing"}', null],
    ["", null],
    ["[1]", null],
  ])("the last answer %j", (body, result) => {
    expect(resultFromBody(body)).toEqual(result);
  });

  it("sends every Blob body as bytes through the client's own request layer", async () => {
    const sent: unknown[] = [];
    const inner: HttpStack = {
      getName: () => "inner",
      createRequest: () => ({ send: async (body: unknown) => void sent.push(body) }) as unknown as HttpRequest,
    };
    const stack = bytesHttpStack(inner);
    expect(stack.getName()).toBe("sonvella-desktop");
    await stack.createRequest("PATCH", "/x").send(new Blob(["hi"]));
    await stack.createRequest("PATCH", "/x").send(new ChunkSlice({ key: "f:0-1", blob: new Blob([new Uint8Array([7])]) }, null));
    await stack.createRequest("POST", "/x").send(null);
    expect(sent).toEqual([new Uint8Array([104, 105]), new Uint8Array([7]), null]);
  });

  it("polls the upload history until the upload has a result, then gives up", async () => {
    const answers = [Promise.reject(new Error("offline")), { uploads: [{ id: "up3", status: "processing" }] },
      { uploads: [{ id: "up2", status: "added" }, { id: "up3", status: "cancelled", error: null }] }];
    let asked = 0;
    expect(await pollUploadResult("up3", async () => answers[asked++], 0)).toEqual({ status: "rejected", reason: "Not added" });
    expect(asked).toBe(3);
    asked = 0;
    expect(await pollUploadResult("up9", async () => (asked++, { uploads: [] }), 0)).toEqual({ status: "rejected", reason: RESULT_UNKNOWN });
    expect(asked).toBe(10);
    expect(uploadIdOf("http://sonvella.localhost:5/api/uploads/up3?x=1")).toBe("up3");
  });
});
