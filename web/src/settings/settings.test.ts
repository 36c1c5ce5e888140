import { describe, expect, it } from "vitest";
import { ApiError } from "../api/client";
import { memoryStore } from "../testing/memory_store";
import { HANDLE_INVALID, HANDLE_RESERVED, USERNAME_INVALID, USERNAME_RESERVED, addressWithHandle, usernameProblem } from "./account_rules";
import { tokenFromFragment } from "../auth/flow";
import { albumEstimate } from "../services/format";
import { folderAddLabel, onlineStateText } from "./ComputerPage";
import { usedShare } from "./DataPage";
import { handleStatus } from "./handle_check";
import { shareSummary } from "./household";
import { deviceDescription } from "./help_articles";
import { landsOnAccount, listedPages, oldAnchorTarget, subpageOpens } from "./pages";
import { normalTvCode, shownTvCode, tvCodeComplete } from "./tv_code";
import { entryFilter, whatsNewEntries } from "./whats_new";
import { DAY_MS, localState, moreLinkText, popupDecision, saveLocal, type WhatsNewState } from "./whats_new_state";

describe("account rules", () => {
  it.each([
    [" Support ", USERNAME_RESERVED],
    ["  Ada.Lovelace ", null],
    ["a", USERNAME_INVALID],
    ["-ada", USERNAME_INVALID],
    ["x".repeat(33), USERNAME_INVALID],
  ])("user name %j: %s", (value, problem) => expect(usernameProblem(value)).toBe(problem));

  const current = "ada";
  it.each([
    ["", ""],
    ["ada", "This is your address now"],
    ["my--name", HANDLE_INVALID],
    ["ab", HANDLE_INVALID],
    ["a".repeat(40), "Checking"],
    ["a".repeat(41), HANDLE_INVALID],
    ["-ada", HANDLE_INVALID],
    ["support", HANDLE_RESERVED],
  ])("handle %j without an answer: %j", (handle, text) => expect(handleStatus(handle, current, undefined, null).text).toBe(text));

  it("reads the check's answer only for the handle it was about", () => {
    expect(handleStatus("ada-b", current, { handle: "ada-b", available: true }, null).text).toBe("Available");
    expect(handleStatus("ada-b", current, { handle: "ada-b", available: false, reason: "taken" }, null).text).toBe("That address is taken");
    expect(handleStatus("ada-c", current, { handle: "ada-b", available: true }, null).text).toBe("Checking");
    expect(handleStatus("ada-c", current, undefined, new ApiError("Too many checks", 429, "rate_limited")).text).toBe("Too many checks. Wait a minute.");
    expect(handleStatus("ada-c", current, undefined, new ApiError("Down for a moment", 503)).text).toBe("Down for a moment");
  });

  it("puts the new handle where the old one sits in the address", () => {
    expect(addressWithHandle("https://ada.kestle.test", "ada", "ada-b")).toBe("https://ada-b.kestle.test");
  });
});

describe("settings pages", () => {
  it("lists only Account, Preferences and Updates with an own server, and opens no Kestle page", () => {
    const own = { storage: true, own: true };
    expect(listedPages(own).map((page) => page.title)).toEqual(["Account", "Preferences", "Updates"]);
    expect(["household", "data", "computer", "connections", "nonsense"].some((page) => subpageOpens(page, own))).toBe(false);
    expect(subpageOpens("household", { storage: true, own: false })).toBe(true);
    expect(subpageOpens("household", { storage: false, own: false })).toBe(false);
  });

  it("leads old anchors on and lands wide windows on Account", () => {
    expect(oldAnchorTarget("#scrobbling")).toBe("/settings/connections");
    expect(oldAnchorTarget("#offline")).toBe("/settings/computer");
    expect(oldAnchorTarget("#nothing")).toBeNull();
    const kestle = { storage: true, own: false };
    expect(landsOnAccount(1024, kestle, "", "")).toBe(true);
    expect(landsOnAccount(700, kestle, "", "")).toBe(false);
    expect(landsOnAccount(1024, kestle, "", "?x=1")).toBe(false);
    expect(landsOnAccount(1024, { storage: false, own: false }, "", "")).toBe(false);
  });

  it("names the browser and the system in a support message", () => {
    const chrome = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
    expect(deviceDescription(chrome)).toBe("Chrome 120.0.0.0 on Linux");
    expect(deviceDescription("curl/8")).toBe("A browser on another system");
  });
});

describe("what's new", () => {
  const NOW = Date.parse("2026-12-10T12:00:00Z");
  const OLD_ACCOUNT = NOW - 30 * DAY_MS;
  const everything = entryFilter(false, true, true);
  const state = (change: Partial<WhatsNewState>): WhatsNewState => ({ seen: 36, off: false, shownAt: null, ...change });
  const ids = (decision: ReturnType<typeof popupDecision>) => (decision.kind === "show" ? decision.entries.map((entry) => entry.id) : decision.kind);

  it.each([
    ["a first visit only saves seen", state({ seen: null }), everything, OLD_ACCOUNT, "save"],
    ["a new account starts from now", state({ seen: 36 }), everything, NOW - 1000, "save"],
    ["seen 36 shows 40 to 37", state({}), everything, OLD_ACCOUNT, [40, 39, 38, 37]],
    ["an own server never shows Kestle entries", state({}), entryFilter(true, false, true), OLD_ACCOUNT, [40]],
    ["a user without a Kestle sees no Kestle entries", state({}), entryFilter(false, true, false), OLD_ACCOUNT, [40]],
    ["nothing while the filter is unknown", state({}), entryFilter(false, false, true), OLD_ACCOUNT, "nothing"],
    ["nothing within 24 hours of the last pop-up", state({ shownAt: NOW - DAY_MS + 1000 }), everything, OLD_ACCOUNT, "nothing"],
    ["again after 24 hours", state({ shownAt: NOW - DAY_MS }), everything, OLD_ACCOUNT, [40, 39, 38, 37]],
    ["nothing when switched off", state({ off: true }), everything, OLD_ACCOUNT, "nothing"],
  ])("%s", (_name, current, filter, createdAt, expected) => {
    expect(ids(popupDecision({ state: current, filter, now: NOW, createdAt, held: false }))).toEqual(expected);
  });

  it("links to every update for four or fewer, else counts the rest", () => {
    expect(moreLinkText(4)).toBe("See every update");
    const fromThirty = whatsNewEntries.filter((entry) => entry.id > 30).length;
    expect(moreLinkText(fromThirty)).toBe(`See ${fromThirty - 4} more on the Updates page`);
  });

  it("reads local storage strictly and only lets seen grow", () => {
    const store = memoryStore();
    store.set("sonvella.updates.seen", "abc");
    store.set("sonvella.updates.shownAt", "0");
    expect(localState(store)).toEqual({ seen: null, off: false, shownAt: null });
    saveLocal({ seen: 40 }, NOW, store);
    saveLocal({ seen: 12, off: true, shown: true }, NOW, store);
    expect(localState(store)).toEqual({ seen: 40, off: true, shownAt: NOW });
    saveLocal({ off: false }, NOW, store);
    expect(store.get("sonvella.updates.off")).toBeNull();
  });
});

describe("household", () => {
  const lists = (...names: string[]) => names.map((name, index) => ({ id: `p${index}`, name }));
  it.each([
    ["library", [], "Whole library"],
    ["playlists", [], "Nothing"],
    ["none", lists("A"), "Nothing"],
    ["playlists", lists("A", "B", "C"), "A, B, C"],
    ["playlists", lists("A", "B", "C", "D"), "A, B and 2 more playlists"],
  ] as const)("sums up %s with %j as %s", (share, playlists, text) => {
    expect(shareSummary({ share, playlists: [...playlists] })).toBe(text);
  });

  it.each([
    ["#token=" + "a".repeat(15), null],
    ["#token=" + "a".repeat(16), "a".repeat(16)],
    ["#token=%20" + "b".repeat(20) + "%20", "b".repeat(20)],
    ["#token=" + "c".repeat(16) + "!", null],
  ])("reads the join token of %s", (hash, token) => expect(tokenFromFragment(hash)).toBe(token));
});

describe("your data and this computer", () => {
  it("estimates what fits in 2 TiB, and a quota of 0 with something in it is full", () => {
    const estimate = albumEstimate(2 * 1024 ** 4);
    expect([estimate.cd, estimate.mp3]).toEqual([6500, 18000]);
    expect(usedShare(1, 0)).toBe(1);
    expect(usedShare(0, 0)).toBe(0);
  });

  it.each([
    [undefined, null, null],
    [{ songs: 0, online: 0, queued: 0, unavailable: 0 }, null, null],
    [{ songs: 10, online: 8, queued: 0, unavailable: 2 }, "All in your Kestle", null],
    [{ songs: 10, online: 6, queued: 3, unavailable: 1 }, "Adding 10 songs", null],
    [{ songs: 10, online: 4, queued: 0, unavailable: 0 }, "4 of 10 songs in your Kestle", "Add the rest"],
    [{ songs: 10, online: 0, queued: 0, unavailable: 0 }, null, "Add to Kestle"],
  ])("words a folder's online state %j and offers the rest", (summary, text, addLabel) => {
    expect(onlineStateText(summary)?.text ?? null).toBe(text);
    expect(folderAddLabel(summary)).toBe(addLabel);
  });
});

describe("the TV code", () => {
  it.each([
    ["abcd-efgh", "ABCDEFGH", "ABCD-EFGH", true],
    ["abc", "ABC", "ABC", false],
    [" ab cd 12 34 ", "ABCD1234", "ABCD-1234", true],
    ["ABCD-EFGH-IJ", "ABCDEFGH", "ABCD-EFGH", true],
    ["äb!c", "BC", "BC", false],
    ["abcde", "ABCDE", "ABCD-E", false],
  ])("%j is the code %s, shown %s", (typed, code, shown, complete) => {
    expect(normalTvCode(typed)).toBe(code);
    expect(shownTvCode(normalTvCode(typed))).toBe(shown);
    expect(tvCodeComplete(normalTvCode(typed))).toBe(complete);
  });
});
