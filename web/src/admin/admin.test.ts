import { describe, expect, it } from "vitest";
import { memoryStore } from "../testing/memory_store";
import { DAY_MS, accountDetails, accountLine, deletedText, markedText, relativeDay, signUpLink, sortAccounts, storedRange, storedSort, type Account } from "./admin_model";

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

  it.each([
    ["a member", { apps: ["ios", "linux"], household: { role: "member", members: 3, share: "playlists" } }, "bo · iPhone · linux · In a household of 3",
      "Member, 3 people, shares playlists"],
    ["an owner with company", { household: { role: "owner", members: 2, share: "library" } }, "bo · Household of 2", "Owner, 2 people, shares the whole library"],
    ["an owner alone", { household: { role: "owner", members: 1, share: "none" } }, "bo · Started a household", "Owner, 1 person, shares nothing"],
    ["no household", {}, "bo", "None"],
  ])("describes %s's household", (_, stats, line, household) => {
    const bo = account("bo", stats as Partial<Account["stats"]>);
    expect(accountLine(bo)).toBe(line);
    expect(Object.fromEntries(accountDetails(bo)).Household).toBe(household);
  });

  it("lists an account's details, with what it lacks said plainly", () => {
    const now = Date.parse("2026-12-15T12:00:00Z");
    const busy = account("cy", {
      plays: 12345, playlists: 2, favorites: 1500, lastAddedAt: "2026-12-14T08:00:00Z", lastPlayedAt: "2026-12-15T08:00:00Z",
      apps: ["macos", "web"], players: ["Substreamer"], invitesSent: 3, invitesAccepted: 1, kestlePage: true,
    }, { hasAppPassword: true });
    expect(accountDetails(busy, now)).toEqual([
      ["Joined", "Nov 1, 2026"], ["Plays", "12,345 in all, 2 playlists"], ["Last added", "yesterday"], ["Last played", "today"],
      ["Favorites", "1,500"], ["Uses", "Mac, Web"], ["Plays from", "Substreamer"], ["Other apps", "Has an app password"],
      ["Household", "None"], ["Household invites", "3 sent, 1 joined"], ["Kestle page", "On"],
    ]);
    const quiet = Object.fromEntries(accountDetails(account("dy", {}), now));
    expect(quiet).toMatchObject({
      Plays: "0 in all", "Last added": "never", "Last played": "never", Uses: "Nothing signed in now", "Plays from": "none",
      "Other apps": "No app password", "Household invites": "none sent", "Kestle page": "Off",
    });
  });
});
