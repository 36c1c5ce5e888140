import { describe, expect, it } from "vitest";
import type { SyncSnapshot } from "./controller";
import { cardStatusLine, changesText, progressHeadline, resultCounts, sidebarLine } from "./page_text";

const counts = (change: Partial<Parameters<typeof changesText>[0]>) => ({ add: 0, update: 0, remove: 0, other: 0, addBytes: 0, there: 0, nothingChosen: false, ...change });

describe("page texts", () => {
  it.each([
    [counts({ add: 2, addBytes: 2048, update: 1, remove: 3, there: 1 }), "Adds 2 songs (2 KB), updates 1, takes off 3 · 1 song already on the card"],
    [counts({ other: 1 }), "Covers or playlists to update"],
    [counts({}), "Up to date"],
  ])("changes %#", (pending, text) => expect(changesText(pending)).toBe(text));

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
});
