import { describe, expect, it } from "vitest";
import { buildTimeline, currentEntry, isSyncedLrc, lyricsBody, stampLine } from "./lyrics";

describe("lyrics", () => {
  it("builds breaks before a late first line, after long gaps and for empty lines", () => {
    const lines = [
      { timeMs: 5000, text: "First" },
      { timeMs: 9000, text: "one two three four five six" },
      { timeMs: 30000, text: "Later" },
      { timeMs: 60000, text: "" },
    ];
    const timeline = buildTimeline(lines);
    expect(timeline).toEqual([
      { kind: "break", startMs: 0, endMs: 5000 },
      { kind: "line", line: 0, startMs: 5000 },
      { kind: "line", line: 1, startMs: 9000 },
      { kind: "break", startMs: 9000 + 2980, endMs: 30000 },
      { kind: "line", line: 2, startMs: 30000 },
      { kind: "break", startMs: 30000 + 1330, endMs: 60000 },
      { kind: "break", startMs: 60000, endMs: null },
    ]);
    expect(currentEntry(timeline, 4900)).toBe(1);
    expect(currentEntry(timeline, 4800)).toBe(0);
    expect(currentEntry(timeline, 12000)).toBe(3);
  });

  it("stamps the caret's line with the position and moves to the next line", () => {
    const text = "[00:01.00][00:02.00] Hello\nWorld";
    const stamped = stampLine(text, 3, 83.456);
    expect(stamped.text).toBe("[01:23.45]Hello\nWorld");
    expect(stamped.caret).toBe("[01:23.45]Hello\n".length);
  });

  it("saves text with one tagged line as LRC, else as plain", () => {
    expect(lyricsBody(" Hello\nthere ")).toEqual({ synced: null, plain: "Hello\nthere" });
    expect(lyricsBody("Hello\n[00:12.50] there")).toEqual({ synced: "Hello\n[00:12.50] there", plain: null });
    expect(isSyncedLrc("[1:2]x")).toBe(true);
  });
});
