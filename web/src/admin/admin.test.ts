import { describe, expect, it } from "vitest";
import { memoryStore } from "../testing/memory_store";
import { DAY_MS, deletedText, markedText, relativeDay, signUpLink, sortAccounts, storedRange, storedSort, type Account } from "./admin_model";

const account = (id: string, stats: Partial<Account["stats"]>, rest: Partial<Account> = {}): Account =>
  ({
    id, email: `${id}@x.test`, username: id, createdAt: "2026-11-01T00:00:00Z", usedBytes: 0,
    stats: { lastActiveAt: null, activeDays: 0, songs: 0, albums: 0, plays: 0, plays7d: 0, playsByDay: [], ...stats },
    ...rest,
  }) as Account;

describe("administration", () => {
  it.each([
    [null, { key: "active", direction: "most" }],
    ["songs:least", { key: "songs", direction: "least" }],
    ["wealth:most", { key: "active", direction: "most" }],
    ["songs:sideways", { key: "active", direction: "most" }],
  ])("reads a stored sort of %j", (stored, expected) => {
    expect(storedSort(memoryStore(stored === null ? {} : { "sonvella.admin.sort": stored }))).toEqual(expected);
  });

  it.each([
    ["30", 28],
    ["abc", 28],
    ["90", 90],
    ["365", 365],
  ])("reads a stored period of %s as %i", (stored, days) => expect(storedRange(memoryStore({ "sonvella.admin.range": stored }))).toBe(days));

  it("breaks ties of 28-day plays by the last 7 days, then by all plays", () => {
    const list = [
      account("a", { playsByDay: [5, 5], plays7d: 1, plays: 900 }),
      account("b", { playsByDay: [10], plays7d: 2, plays: 10 }),
      account("c", { playsByDay: [3, 7], plays7d: 2, plays: 50 }),
      account("d", { playsByDay: [1], plays7d: 1, plays: 1 }),
    ];
    expect(sortAccounts(list, "plays", "most").map((entry) => entry.id)).toEqual(["c", "b", "a", "d"]);
    expect(sortAccounts([account("x", { songs: 9 }), account("y", { songs: 1 })], "songs", "least").map((entry) => entry.id)).toEqual(["y", "x"]);
  });

  const NOW = Date.parse("2026-12-15T12:00:00Z");
  it.each([
    [null, "never"],
    [NOW + DAY_MS, "today"],
    [NOW - 3 * 3600_000, "today"],
    [NOW - DAY_MS, "yesterday"],
    [NOW - 13 * DAY_MS, "13 days ago"],
    [NOW - 14 * DAY_MS, "2 weeks ago"],
    [NOW - 59 * DAY_MS, "8 weeks ago"],
    [Date.parse("2026-10-01T12:00:00Z"), "Oct 1, 2026"],
  ])("names %s relative to now: %s", (at, text) => expect(relativeDay(at === null ? null : new Date(at).toISOString(), NOW)).toBe(text));

  it("says how far marking and deleting got when some accounts failed", () => {
    expect(markedText(3, 3, null)).toBe("Marked 3 test accounts");
    expect(markedText(1, 3, "The database is busy")).toBe("Marked 1 of 3 test accounts. The database is busy");
    expect(deletedText(1, [{ email: "t@x.test", id: "u1", error: "Its files are locked" }, { id: "u9", error: "No such account" }])).toBe(
      "Deleted 1 account. Not deleted: t@x.test (Its files are locked), u9 (No such account)",
    );
  });

  it("builds the sign-up link from the service address", () => {
    expect(signUpLink("http://127.0.0.1:4000/", "A B/1")).toBe("http://127.0.0.1:4000/signup?invite=A%20B%2F1");
  });
});
