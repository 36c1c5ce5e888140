import { describe, expect, it } from "vitest";
import { pickAll, pickedAllPossible, pickingText, selectAllLabel, togglePick, type Pickable } from "./picking";

const albums = (n: number, extra: Partial<Pickable> = {}): Pickable[] => Array.from({ length: n }, (_, i) => ({ id: `a${i}`, ...extra }));

describe("picking", () => {
  it("Select all over 150 albums picks the first 100, says so, and then clears", () => {
    const list = albums(150);
    expect(selectAllLabel(list)).toBe("Select all (first 100)");
    const picked = pickAll(list);
    expect([...picked.keys()]).toEqual(list.slice(0, 100).map((album) => album.id));
    expect(pickedAllPossible(picked, list)).toBe(true);
    expect(togglePick(picked, list[120]).size).toBe(100);
    expect(togglePick(picked, list[5]).has("a5")).toBe(false);
  });

  it.each([
    ["someone else's", { owner: { id: "u2", name: "Kim" } }],
    ["unreachable", { unavailable: "The drive isn't there" }],
  ])("an %s album can't be picked, and Select all skips it", (_, extra) => {
    const list = [...albums(2), { id: "x", ...extra }];
    expect(togglePick(new Map(), list[2]).size).toBe(0);
    expect([...pickAll(list).keys()]).toEqual(["a0", "a1"]);
    expect(selectAllLabel(list)).toBe("Select all");
  });

  it.each([
    [0, "album", "Pick the albums to edit"],
    [1, "song", "1 song picked"],
    [1200, "album", "1,200 albums picked"],
  ] as const)("%i %s: %s", (count, noun, text) => expect(pickingText(count, noun)).toBe(text));
});
