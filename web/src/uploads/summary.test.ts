import { describe, expect, it } from "vitest";
import type { UploadItem } from "./items";
import { summaryText, uploadSummary } from "./summary";

const items = (...list: [UploadItem["status"], number, number?][]): UploadItem[] =>
  list.map(([status, size, sent = 0], i) => ({ id: `u${i}`, path: `${i}.flac`, size, kind: "audio", status, sent }));

describe("upload summary", () => {
  it("counts statuses and bytes: rejected and cancelled count no bytes, failed none done", () => {
    const summary = uploadSummary(items(["queued", 10], ["uploading", 100, 40], ["processing", 50, 20], ["added", 30],
      ["failed", 20, 5], ["rejected", 1000], ["cancelled", 1000], ["art", 5]));
    expect(summary).toEqual({
      total: 8, active: 3, done: 5, added: 1, skipped: 0, art: 1, rejected: 1, failed: 1, cancelled: 1, preparing: 1,
      bytesTotal: 215, bytesDone: 125, progress: 125 / 215,
    });
  });

  it.each([
    ["empty files finished", items(["added", 0]), 1],
    ["all cancelled", items(["cancelled", 10]), 0],
    ["nothing at all", items(), 0],
  ])("progress without bytes: %s", (_, list, progress) => {
    expect(uploadSummary(list).progress).toBe(progress);
  });

  it.each([
    ["1 of 3 files done, 1 added", items(["added", 1], ["uploading", 1], ["queued", 1]), 0],
    ["Finished 5 files, 1 added, 1 already there, 1 folder art, 1 rejected, 1 failed, 2 other files skipped", items(["added", 1], ["skipped", 1], ["art", 1], ["rejected", 1], ["failed", 1]), 2],
    ["Stopped, 1 added, 1 not uploaded, 1 other file skipped", items(["added", 1], ["cancelled", 1]), 1],
    ["Finished 1 file, 1 added", items(["added", 1]), 0],
    ["3 other files skipped", items(), 3],
    ["", items(), 0],
  ])("%j", (text, list, others) => {
    expect(summaryText(uploadSummary(list), others)).toBe(text);
  });
});
