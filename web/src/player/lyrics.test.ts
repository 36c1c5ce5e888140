import { describe, expect, it } from "vitest";
import { ApiError } from "../api/client";
import { lyricsPoll, lyricsQuery } from "../cache/keys";
import { pendingPoll } from "../cache/polling";
import { buildTimeline, currentEntry, easeInOutCubic, isSyncedLrc, lyricsBody, lyricsErrorText, stampLine, wordFill } from "./lyrics";

describe("lyrics", () => {
  it.each([
    [new ApiError("Line 3 has no time.", 400, "invalid_lrc"), "Check the time stamps. Line 3 has no time."],
    [new ApiError("off", 403, "lookups_disabled"), "Online lookups are turned off on this server."],
    [new ApiError("manual", 409, "manual"), "You added these lyrics yourself. Remove them first to look online."],
    [new ApiError("empty", 400, "empty"), "Add some lyrics first."],
    [new ApiError("large", 413, "too_large"), "That’s too long for lyrics."],
    [new ApiError("busy", 404, "busy"), "Busy right now. Try again in a moment."], // the code wins over the status
    [new ApiError("No such track", 404), "This track is no longer in your library."],
    [new ApiError("The lyrics service fell over", 502, "upstream"), "The lyrics service fell over"],
    [new Error("Network down"), "Network down"],
    ["a string", "Something went wrong"],
  ])("a failure %s reads %j", (error, text) => {
    expect(lyricsErrorText(error)).toBe(text);
  });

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

  it("fills each word from its time to the next word's, the last to the next line or 1.5 s", () => {
    const words = [
      { timeMs: 1000, text: "Hel" },
      { timeMs: 1400, text: "lo" },
    ];
    const cases: [number, number | null, number, number][] = [
      [0, 5000, 850, 0], // 150 ms lead: starts at 850
      [0, 5000, 1050, 0.5],
      [0, 5000, 2000, 1],
      [1, 5000, 2000, 0.5], // last word: 1400 .. 2900
      [1, 1600, 1450, 1], // the next line cuts it at 1600
      [1, null, 2000, 0.5],
      [1, 1400, 1300, 1], // a span of at least 1 ms, no division by zero
    ];
    for (const [index, nextLine, at, fill] of cases) expect(wordFill(words, index, nextLine, at)).toBeCloseTo(fill, 6);
  });

  it("eases the scroll in and out", () => {
    expect([0, 0.25, 0.5, 0.75, 1].map(easeInOutCubic)).toEqual([0, 0.0625, 0.5, 0.9375, 1]);
  });

  it("stops polling 30 s after the first pending answer, and Check again opens another 30 s", () => {
    let now = 0;
    const poll = pendingPoll(2000, 30_000, undefined, () => now);
    const key = ["lyrics", "t1"];
    const query = { queryHash: JSON.stringify(key), state: { data: { status: "pending" } } } as unknown as Parameters<typeof poll>[0];
    expect(poll(query)).toBe(2000);
    expect(poll.startedAt(key)).toBe(0);
    now = 30_000;
    expect(poll(query)).toBe(false);
    poll.restart(key);
    expect(poll(query)).toBe(2000);
    now = 59_999;
    expect(poll(query)).toBe(2000);
    now = 60_000;
    expect(poll(query)).toBe(false);
  });

  it("keeps one polling window per track however often the query is built", () => {
    expect(lyricsQuery("t1").refetchInterval).toBe(lyricsPoll);
    expect(lyricsQuery("t2").refetchInterval).toBe(lyricsPoll);
  });
});
