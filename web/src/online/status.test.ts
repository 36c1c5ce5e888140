import { describe, expect, it } from "vitest";
import {
  addToKestleLabel, albumOnlineState, kestleUse, albumOnlineText, attentionText, CONFIRM_TEXT, EMPTY_STATUS, filePercent, panelClearLabel,
  panelHeadline, panelShown, panelToGo, sidebarLine, songsToAdd, startedNotice, summaryLines, type OnlineStatus,
} from "./status";
import { readConvert, readDetails } from "./preferences";

const status = (change: Partial<OnlineStatus>): OnlineStatus => ({ ...EMPTY_STATUS, ...change });
const uploading = status({ waiting: 7, current: { albumId: "a1", album: "Tide", title: "Reef", step: "uploading" }, sent: 1, total: 3 });

describe("put-online status", () => {
  it.each([
    { sent: 0, total: 0, percent: 0 },
    { sent: 5, total: 0, percent: 0 },
    { sent: 1, total: 3, percent: 33 },
    { sent: 2, total: 3, percent: 67 },
    { sent: 1, total: 200, percent: 1 }, // 0.5 rounds up
    { sent: 4, total: 3, percent: 100 },
  ])("$sent of $total bytes is $percent%", ({ sent, total, percent }) => {
    expect(filePercent(sent, total)).toBe(percent);
  });

  it.each([
    { counts: { songs: 10, inKestle: 0, uploading: 0 }, add: 10, label: "Add to Kestle" },
    { counts: { songs: 10, inKestle: 3, uploading: 2 }, add: 5, label: "Add 5 songs to Kestle" },
    { counts: { songs: 10, inKestle: 9, uploading: 0 }, add: 1, label: "Add 1 song to Kestle" },
    { counts: { songs: 10, inKestle: 8, uploading: 4 }, add: 0, label: null },
    // A song linked to its near copy: not held byte for byte, yet the dialog has nothing to send.
    { counts: { songs: 2, inKestle: 1, uploading: 0, toSend: 0 }, add: 0, label: null },
    { counts: { songs: 10, inKestle: 3, uploading: 2, toSend: 4 }, add: 4, label: "Add 4 songs to Kestle" },
    { counts: { songs: 10, inKestle: 0, uploading: 0, toSend: 10 }, add: 10, label: "Add to Kestle" },
  ])("songs to add of $counts: $add", ({ counts, add, label }) => {
    expect(songsToAdd(counts)).toBe(add);
    expect(addToKestleLabel(counts)).toBe(label);
  });

  it.each([
    { name: "sending a titled file", album: { id: "a1" }, at: uploading, state: "sending", text: "Adding to your Kestle: Reef, 33%" },
    { name: "checking", album: { id: "a1" }, at: status({ current: { albumId: "a1", album: "Tide", title: "Reef", step: "checking" } }), state: "sending",
      text: "Checking what is already in your Kestle…" },
    { name: "sending by its record before the status knows", album: { id: "a1", onlineState: "sending" }, at: EMPTY_STATUS, state: "sending",
      text: "Checking what is already in your Kestle…" },
    { name: "another album sending", album: { id: "a2", onlineState: "waiting" }, at: uploading, state: "waiting", text: "Waiting to go to your Kestle" },
    { name: "to confirm", album: { id: "a2", onlineState: "confirm" }, at: EMPTY_STATUS, state: "confirm", text: CONFIRM_TEXT },
    { name: "full", album: { id: "a2", onlineState: "full" }, at: EMPTY_STATUS, state: "full", text: "Uploads wait until there's room in your Kestle." },
    { name: "failed with its error", album: { id: "a2", onlineState: "failed", onlineError: "The file changed" }, at: EMPTY_STATUS, state: "failed",
      text: "The file changed" },
    { name: "failed", album: { id: "a2", onlineState: "failed" }, at: EMPTY_STATUS, state: "failed", text: "Some songs didn’t go to your Kestle" },
  ])("an album $name", ({ album, at, state, text }) => {
    const found = albumOnlineState(at, album);
    expect(found).toBe(state);
    expect(albumOnlineText(found!, at, (album as { onlineError?: string }).onlineError)).toBe(text);
  });

  it("shows nothing on an album without a state, nor a panel or sidebar line for an empty queue", () => {
    expect(albumOnlineState(EMPTY_STATUS, { id: "a1", onlineState: null })).toBeNull();
    expect(panelShown(EMPTY_STATUS)).toBe(false);
    expect(sidebarLine(EMPTY_STATUS)).toBeNull();
  });

  it.each([
    { name: "sending", at: uploading, head: "Adding to your Kestle: Tide, Reef (33%)", toGo: "7 songs to go",
      side: { text: "Adding to your Kestle · 7 songs to go", problem: false }, clear: "Stop and clear the list" },
    { name: "checking with an error and failures", at: status({ waiting: 1, failed: 2, error: "No room", current: { albumId: "a", album: "Tide", title: "", step: "checking" } }),
      head: "Checking Tide…", toGo: "1 song to go · No room", side: { text: "Adding to your Kestle · 1 song to go", problem: false }, clear: "Stop and clear the list" },
    { name: "waiting", at: status({ waiting: 2, error: "Ignored without failures" }), head: "Waiting to go to your Kestle", toGo: "2 songs to go",
      side: { text: "Adding to your Kestle · 2 songs to go", problem: false }, clear: "Stop and clear the list" },
    { name: "only full", at: status({ full: 3 }), head: "Some albums need you", toGo: null, side: { text: "Adding to your Kestle needs you", problem: true }, clear: "Clear the list" },
    { name: "only to confirm", at: status({ confirm: 1 }), head: "Some albums need you", toGo: null, side: { text: "Adding to your Kestle needs you", problem: false }, clear: "Clear the list" },
  ])("the queue while $name", ({ at, head, toGo, side, clear }) => {
    expect(panelHeadline(at)).toBe(head);
    expect(panelToGo(at)).toBe(toGo);
    expect(sidebarLine(at)).toEqual(side);
    expect(panelClearLabel(at)).toBe(clear);
  });

  it.each([
    { state: "confirm" as const, songs: 1, text: "1 song look like songs already in your Kestle: choose on the album" },
    { state: "full" as const, songs: 2, text: "2 songs wait until there’s room" },
    { state: "failed" as const, songs: 1204, text: "1,204 songs didn’t go to your Kestle" },
  ])("an album that needs the user ($state)", ({ state, songs, text }) => {
    expect(attentionText({ albumId: "a", album: "Tide", songs, state })).toBe(text);
  });

  it("says what adding a selection sends, and what is already there or can't be read", () => {
    const summary = { songs: 14, albums: 2, online: 2, queued: 0, unavailable: 0, toSend: 12, toSendBytes: 50 * 1024 * 1024 };
    expect(summaryLines(summary, 10 * 1024 * 1024)).toEqual([
      "2 albums, 14 songs. Up to 50 MB to upload.",
      "2 songs already in your Kestle.",
      "Songs already in your Kestle are linked, not uploaded again. Your files stay as they are.",
      "That's more than the 10 MB you have left. What fits goes in; the rest waits until there's room.",
    ]);
    expect(summaryLines({ songs: 3, albums: 1, online: 1, queued: 1, unavailable: 1, toSend: 0, toSendBytes: 0 }, null)).toEqual([
      "3 songs.",
      "1 song already in your Kestle.",
      "1 song already on the way.",
      "1 song can't be read now (drive not connected).",
      "Songs already in your Kestle are linked, not uploaded again. Your files stay as they are.",
    ]);
    expect(startedNotice(12)).toBe("Adding 12 songs to your Kestle");
    expect(startedNotice(0)).toBe("Already on its way");
  });

  it.each([
    { stored: null, convert: "keep", details: "fill" },
    { stored: "aac", convert: "aac", details: "fill" },
    { stored: "keep", convert: "keep", details: "keep" },
    { stored: "ogg", convert: "keep", details: "fill" },
  ])("a stored $stored reads as $convert and $details", ({ stored, convert, details }) => {
    expect(readConvert(stored)).toBe(convert);
    expect(readDetails(stored)).toBe(details);
  });
});

describe("how full the Kestle is", () => {
  it.each([
    { stats: { usedBytes: 50, quotaBytes: 100 }, use: { used: 50, quota: 100, share: 0.5 } },
    // A quota of 0 is full once anything is in it.
    { stats: { usedBytes: 1, quotaBytes: 0 }, use: { used: 1, quota: 0, share: 1 } },
    { stats: { usedBytes: 0, quotaBytes: 0 }, use: { used: 0, quota: 0, share: 0 } },
    // A quota the answer leaves out, or sends as null, is unknown: no share at all.
    { stats: { usedBytes: 11_100_000, quotaBytes: null }, use: { used: 11_100_000, quota: null, share: null } },
    { stats: { usedBytes: 11_100_000 }, use: { used: 11_100_000, quota: null, share: null } },
    { stats: undefined, use: { used: 0, quota: null, share: null } },
  ])("$stats", ({ stats, use }) => {
    expect(kestleUse(stats)).toEqual(use);
  });
});
