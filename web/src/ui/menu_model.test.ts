import { describe, expect, it } from "vitest";
import { estimatedMenuHeight, nextFocus, offersSelectedText, placeAtPointer, placeDropdown, type MenuItem } from "./menu_model";

const item = (label: string, more: Partial<MenuItem> = {}): MenuItem => ({ label, onSelect: () => {}, ...more });
const six = [item("a"), item("b"), item("c"), item("d", { separated: true }), item("e"), item("f")];
const screen = { width: 1200, height: 800 };

describe("menu placement", () => {
  it("estimates 6 items with one divider at 265 px", () => expect(estimatedMenuHeight(six)).toBe(265));

  it.each([
    // [button top, button bottom, opens upward, top]
    [100, 130, false, 134],
    // 200 px above the bottom: no room below; upward once the top is at least 277 px down.
    [577, 600, true, 573],
    [276, 600, false, 527],
  ])("a button from %i to %i px", (top, bottom, upward, at) => {
    const placed = placeDropdown({ left: 500, right: 540, top, bottom }, 265, screen);
    expect(placed).toMatchObject({ upward, top: at, maxHeight: 784 });
  });

  it("ends at the button's right edge, or starts at its left when wide, staying 8 px inside", () => {
    expect(placeDropdown({ left: 500, right: 540, top: 0, bottom: 30 }, 100, screen).left).toBe(300);
    expect(placeDropdown({ left: 500, right: 540, top: 0, bottom: 30 }, 100, screen, true).left).toBe(500);
    expect(placeDropdown({ left: 10, right: 40, top: 0, bottom: 30 }, 100, screen).left).toBe(8);
    expect(placeDropdown({ left: 1150, right: 1190, top: 0, bottom: 30 }, 100, screen, true).left).toBe(952);
  });

  it("keeps a context menu 8 px inside the window", () => {
    expect(placeAtPointer(1190, 790, { width: 240, height: 300 }, screen)).toEqual({ left: 952, top: 492 });
    expect(placeAtPointer(2, 3, { width: 240, height: 300 }, screen)).toEqual({ left: 8, top: 8 });
  });
});

describe("menu keys", () => {
  const items = [item("a", { disabled: true }), item("b"), item("c"), item("d", { disabled: true })];
  it.each([
    [1, "ArrowUp", 2],
    [2, "ArrowDown", 1],
    [1, "ArrowDown", 2],
    [2, "Home", 1],
    [1, "End", 2],
    [-1, "ArrowDown", 1],
    [1, "x", undefined],
  ])("from %i, %s moves to %j", (from, key, to) => expect(nextFocus(items, from, key)).toBe(to));
});

describe("selected text", () => {
  it.each([
    ["two words", "", true],
    ["word", "word", true],
    ["word", "", false],
    ["", "", false],
  ])("%j (at the press %j) offers Copy: %s", (selection, atPress, offered) =>
    expect(offersSelectedText(selection, atPress)).toBe(offered),
  );
});
