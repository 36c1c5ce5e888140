import { describe, expect, it } from "vitest";
import type { SyncSnapshot } from "./controller";
import { chooserList, fillTotalsLine, fitText, type ChooserEntry } from "./chooser";
import { cardStatusLine, changesText, drawingScreen, planTotalsLine, sidebarBadge, progressHeadline, resultCounts, sidebarLine, statusLine } from "./page_text";
import { plan, track } from "../testing/sync_plans";

const counts = (change: Partial<Parameters<typeof changesText>[0]>) => ({ add: 0, update: 0, remove: 0, other: 0, addBytes: 0, there: 0, nothingChosen: false, ...change });

describe("page texts", () => {
  it.each([
    [counts({ add: 2, addBytes: 2048, update: 1, remove: 3, there: 1 }), "Adds 2 songs (2 KB), updates 1, takes off 3 · 1 song already on the card"],
    [counts({ other: 1 }), "Covers or playlists to update"],
    [counts({}), "Up to date"],
  ])("changes %#", (pending, text) => expect(changesText(pending)).toBe(text));

  it.each([
    ["nothing chosen", plan([]), null],
    ["no playlists, nothing converted", plan([track("a", "al1", 2048)], { totals: { tracks: 1, albums: 1, bytes: 2048, converted: 0, covers: 0, playlists: 0 } }), "1 song · 2 KB · 0 playlists"],
    [
      "an estimated size, converted songs and a playlist",
      plan([track("a", "al1", 2048, { exactSize: false }), track("b")], { playlists: [{ path: "Playlists/Road.m3u" }] as never, totals: { tracks: 2, albums: 1, bytes: 4096, converted: 2, covers: 0, playlists: 1 } }),
      "2 songs · ~4 KB · 2 converted · 1 playlist",
    ],
  ])("totals line: %s", (_, given, text) => expect(planTotalsLine(given)).toBe(text));

  it("names the copy in progress and what a run did", () => {
    const progress = { phase: "copying" as const, filesTotal: 3, filesDone: 3, bytesTotal: 1, bytesDone: 1, removed: 0, active: [] };
    expect(progressHeadline("running", progress)).toBe("Copying 3 of 3");
    expect(progressHeadline("running", { ...progress, phase: "removing", removed: 2 })).toBe("Removing music you took off (2)");
    const result = { at: "", copied: 2, replaced: 1, removed: 0, unchanged: 4, bytes: 0, skipped: [], failed: [], stopped: true, error: null, errorCode: null, needed: null };
    expect(resultCounts(result)).toBe("2 copied, 1 updated, 0 removed, 4 already there. Sync again to continue where it stopped.");
  });

  it("tells the card's state and the sidebar's line", () => {
    const card = { name: "CARD", state: "present" as const, connected: false, detected: false, bytes: null, otherPlayer: "Sony", account: null, cardId: "c2", syncedAt: null, trackIds: [] };
    expect(cardStatusLine(card, true)).toBe("This is Sony’s card");
    expect(cardStatusLine(undefined, false)).toBe("No card chosen yet");
    const snapshot = { status: "idle", playerId: null, progress: null, eject: {}, cards: { p: { ...card, otherPlayer: null, detected: true } }, pending: { p: counts({ add: 2, remove: 1 }) } } as unknown as SyncSnapshot;
    expect(sidebarLine(snapshot, "p")).toEqual({ text: "2 new · 1 to remove", tone: "warn" });
    expect(sidebarLine({ ...snapshot, eject: { p: { phase: "waiting", since: 0 } } }, "p")?.text).toBe("Eject in Files");
  });

  it.each([
    ["a sync running", { status: "running", progress: { bytesDone: 1, bytesTotal: 3 } }, { text: "Syncing 33%", tone: "busy" }],
    ["a sync planning", { status: "planning", unseen: "error" }, { text: "Syncing 0%", tone: "busy" }],
    ["an error not seen", { unseen: "error", eject: { p: { phase: "waiting", since: 0 } } }, { text: "Sync stopped", tone: "error" }],
    ["two cards to eject", { unseen: "done", eject: { p: { phase: "waiting", since: 0 }, q: { phase: "waiting", since: 0 }, r: { phase: "safe", since: 0 } } }, { text: "Eject Walkman and Clip", tone: "warn" }],
    ["a finish not seen", { unseen: "done" }, { text: "Sync finished", tone: "ok" }],
    ["nothing to tell", {}, null],
  ])("the sidebar's badge: %s", (_, change, badge) => {
    const snapshot = { status: "idle", progress: null, unseen: null, eject: {}, ...change } as unknown as SyncSnapshot;
    const players = [{ id: "p", name: "Walkman" }, { id: "q", name: "Clip" }, { id: "r", name: "Zen" }];
    expect(sidebarBadge(snapshot, players)).toEqual(badge);
  });

  it.each([
    [null, "Plug in the card to see what fits.", null],
    [{ tracks: 3, bytes: 3 << 20, leftOut: 2, leftOutBytes: 2 << 20 }, "3 songs fit, 2 songs left off (2 MB).", "3 songs · 3 MB · 2 left off"],
    [{ tracks: 1, bytes: 1 << 20, leftOut: 0, leftOutBytes: 0 }, "All 1 song fit.", "1 song · 1 MB"],
  ])("what fits on a card filled: %j", (fill, text, totals) => {
    const room = { total: 1 << 30, free: 1 << 20, ours: 0, short: 0, fill };
    expect(fitText(room)).toBe(text);
    expect(fillTotalsLine(room)).toBe(totals);
  });

  it("lists the first 300 entries a filter keeps, by title or detail in any case", () => {
    const entries: ChooserEntry[] = Array.from({ length: 320 }, (_, i) => ({ kind: "album", id: `a${i}`, name: `Album ${i}`, detail: i % 2 ? "Ada Band · 2001" : "Bo Trio" }));
    expect(chooserList(entries, "")).toMatchObject({ total: 320 });
    expect(chooserList(entries, "").shown).toHaveLength(300);
    expect(chooserList(entries, "ADA band").total).toBe(160);
    expect(chooserList(entries, "album 31").shown.map((entry) => entry.id)).toEqual(["a31", "a310", "a311", "a312", "a313", "a314", "a315", "a316", "a317", "a318", "a319"]);
    expect(chooserList(entries, "nobody").total).toBe(0);
  });

  it("never has the status line and the player's screen say different things about the card", () => {
    const card = { name: "WALKMAN", state: "present" as const, connected: false, detected: true, bytes: null, otherPlayer: null, account: null, cardId: null, syncedAt: null, trackIds: [] };
    const state = { name: "Walkman", status: "idle" as const, busy: false, progress: null, eject: undefined, error: false, nothingChosen: false, card, hasCard: true };
    expect(statusLine({ busy: false, eject: undefined, card, hasCard: true })).toBe("Card found, not synced yet");
    expect(drawingScreen(state)).toMatchObject({ status: "Ready", detail: "Connected" });
    expect(drawingScreen({ ...state, card: { ...card, state: "absent" } })).toMatchObject({ status: "Sonvella", detail: "Not connected" });
    expect(drawingScreen({ ...state, card: { ...card, otherPlayer: "Sony" } })).toMatchObject({ detail: "Not connected" });
    expect(drawingScreen({ ...state, nothingChosen: true })).toMatchObject({ status: "Hello", detail: "Pick music" });
  });
});
