import { describe, expect, it } from "vitest";
import { plan, track } from "../testing/sync_plans";
import { fitChange, fitNeedText, fitOffer } from "./fit";
import type { SyncPlayer } from "./players";

// Lossless tracks of 30 seconds: far bigger than their MP3 320 estimate.
const big = plan([track("t1", "al1", 40_000_000, { tags: { duration: 30 } as never }), track("t2", "al1", 40_000_000, { tags: { duration: 30 } as never })]);
// Tracks already as small as the estimate: nothing to save.
const small = plan([track("t1", "al1", 1_000, { tags: { duration: 30 } as never })]);
const player = (music: SyncPlayer["music"], audio: SyncPlayer["options"]["audio"]) =>
  ({ music, options: { audio, covers: true, playlists: true, playlistFormat: "relative", musicFolder: "Music" } }) as Pick<SyncPlayer, "music" | "options">;

describe("fitOffer", () => {
  it.each([
    ["everything in originals", player("everything", "original"), big, true, true],
    ["already filling the card", player("fit", "device-safe"), big, false, true],
    ["already getting MP3 320", player("everything", "mp3-320"), big, true, false],
    ["already getting AAC", player("everything", "aac-256"), big, true, false],
    ["files no bigger than MP3 320", player("everything", "original"), small, true, false],
    ["filling the card with MP3 320 (nothing left to offer)", player("fit", "mp3-320"), big, false, false],
  ])("%s", (_, who, p, fill, smaller) => {
    const offer = fitOffer(who, p);
    expect(offer.fill).toBe(fill);
    expect(offer.saving !== null).toBe(smaller);
    if (smaller) expect(offer.saving).toBeGreaterThan(70_000_000);
  });
});

describe("the fit dialog's texts", () => {
  it("says how much is missing when it is known", () => {
    expect(fitNeedText(1_500_000_000)).toMatch(/^This sync needs about 1\.\d GB more than the card has free\.$/);
    expect(fitNeedText(null)).toBe("The card is full.");
    expect(fitNeedText(0)).toBe("The card is full.");
  });
  it("changes the player and says so", () => {
    expect(fitChange("fill", "Walkman")).toEqual({ change: { music: "fit" }, notice: "Walkman now gets what fits. Sync to put it on." });
    expect(fitChange("smaller", "Walkman")).toEqual({ change: { options: { audio: "mp3-320" } }, notice: "Walkman now gets MP3 320 files. Sync to put them on." });
  });
});
