import { describe, expect, it, vi } from "vitest";
import { memoryStore } from "../testing/memory_store";
import {
  OLD_CHOICE_DISMISSED_KEY,
  OLD_CHOICE_KEY,
  dismissEarlierSelection,
  earlierSelection,
  earlierSelectionQuestion,
  type OwnLibrary,
} from "./earlier_selection";

const library: OwnLibrary = { album: new Set(["al1", "al2"]), artist: new Set(["ar1"]), playlist: new Set(["pl1"]) };
const choice = (value: unknown) => ({ [OLD_CHOICE_KEY]: JSON.stringify(value) });

describe("earlierSelection", () => {
  it.each([
    ["what is still in the library, in order", choice({ albumIds: ["al2", "gone", "al1"], artistIds: ["ar1"], playlistIds: ["pl9"] }), [
      { kind: "album", id: "al2" },
      { kind: "album", id: "al1" },
      { kind: "artist", id: "ar1" },
    ]],
    ["nothing when none of it is left", choice({ albumIds: ["gone"], playlistIds: ["theirs"] }), null],
    ["only the strings of each list", choice({ albumIds: ["al1", 7, null], artistIds: "ar1", all: true }), [{ kind: "album", id: "al1" }]],
    ["nothing for a choice that isn't JSON", { [OLD_CHOICE_KEY]: "{albumIds" }, null],
    ["nothing once declined", { ...choice({ albumIds: ["al1"] }), [OLD_CHOICE_DISMISSED_KEY]: "1" }, null],
  ])("offers %s", async (_, values, expected) => {
    expect(await earlierSelection(async () => library, memoryStore(values))).toEqual(expected);
  });

  it("doesn't ask the library when there is nothing to offer", async () => {
    const ask = vi.fn(async () => library);
    expect(await earlierSelection(ask, memoryStore(choice({ all: true, favorites: true })))).toBeNull();
    expect(ask).not.toHaveBeenCalled();
  });

  it("is declined for good: the old choice goes and the offer never comes back", async () => {
    const store = memoryStore(choice({ albumIds: ["al1"] }));
    dismissEarlierSelection(store);
    expect([store.get(OLD_CHOICE_KEY), store.get(OLD_CHOICE_DISMISSED_KEY)]).toEqual([null, "1"]);
    store.setJson(OLD_CHOICE_KEY, { albumIds: ["al1"] });
    expect(await earlierSelection(async () => library, store)).toBeNull();
  });

  it.each([
    [[{ kind: "album", id: "a" }, { kind: "album", id: "b" }, { kind: "playlist", id: "p" }], "Bring back your earlier selection (2 albums, 1 playlist)?"],
    [[{ kind: "artist", id: "a" }], "Bring back your earlier selection (1 artist)?"],
  ] as const)("asks with the counts by kind: %j", (items, text) => {
    expect(earlierSelectionQuestion([...items])).toBe(text);
  });
});
