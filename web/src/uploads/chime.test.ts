import { describe, expect, it } from "vitest";
import { chimeForRun } from "./chime";
import type { UploadItem } from "./items";

const run = (...list: [UploadItem["kind"], UploadItem["status"]][]) => list.map(([kind, status]) => ({ kind, status }));

describe("the chime at the end of a run", () => {
  it.each([
    { name: "everything added", items: run(["audio", "added"], ["art", "art"]), chime: "done" },
    { name: "already there counts as done", items: run(["audio", "skipped"]), chime: "done" },
    { name: "one failed", items: run(["audio", "added"], ["audio", "failed"]), chime: "problem" },
    { name: "one refused", items: run(["audio", "rejected"], ["audio", "cancelled"]), chime: "problem" },
    { name: "some stopped, the rest added", items: run(["audio", "cancelled"], ["audio", "added"]), chime: "done" },
    { name: "the user stopped all music", items: run(["audio", "cancelled"], ["art", "art"]), chime: null },
    { name: "only folder art went", items: run(["art", "art"]), chime: null },
    { name: "nothing", items: run(), chime: null },
  ])("$name: $chime", ({ items, chime }) => {
    expect(chimeForRun(items)).toBe(chime);
  });
});
