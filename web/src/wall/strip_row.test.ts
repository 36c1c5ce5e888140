import { describe, expect, it } from "vitest";
import { centredScroll, loadsFullImage, mayRecentre, nearestItem, pieceUnits } from "./strip_row";

// A row as the page lays it out: 640 px of padding, an open case 440 px wide, then pieces of
// different widths 24 px apart.
const ROW = [
  { left: 640, width: 440 },
  { left: 1104, width: 220 },
  { left: 1348, width: 330 },
  { left: 1702, width: 154 },
];

describe("the artwork row", () => {
  it.each([
    ["the case's middle", 860, 0],
    ["in the gap, nearer the first piece's edge", 1100, 1],
    ["over a wide piece, though the next one's middle is nearer", 1670, 2],
    ["in the middle of a gap: the one whose middle is nearer", 1092, 1],
    ["beyond the last item", 5000, 3],
    ["before the first", 0, 0],
  ])("picks the item nearest the centre: %s", (_, centre, expected) => {
    expect(nearestItem(ROW, centre)).toBe(expected);
  });

  it("has nothing to pick in an empty row, and centres an item in the view", () => {
    expect(nearestItem([], 100)).toBe(-1);
    // The item's middle lands in the view's middle, so picking it back finds the same item.
    const left = centredScroll(ROW[2], 1280);
    expect(left + 640).toBe(1348 + 165);
    expect(nearestItem(ROW, left + 640)).toBe(2);
    expect(centredScroll({ left: 10, width: 20 }, 1280)).toBe(0);
  });

  it.each([
    [0, [0, 1]],
    [1, [0, 1, 2]],
    [4, [3, 4, 5]],
  ])("loads full images only for the current item %i and its neighbours", (current, expected) => {
    const full = [0, 1, 2, 3, 4, 5, 6].filter((index) => loadsFullImage(index, current));
    expect(full).toEqual(expected);
  });

  it.each([
    ["never scrolled by the user", 1000, -Infinity, true],
    ["scrolled 299 ms ago: the user keeps it", 1000, 701, false],
    ["scrolled 300 ms ago", 1000, 700, true],
  ])("re-centres after a resize when %s", (_, now, scrolledAt, expected) => {
    expect(mayRecentre(now, scrolledAt)).toBe(expected);
  });

  it.each([
    [null, 138],
    [1.5, 207],
    [0, 138],
    [Number.NaN, 138],
  ])("makes a piece whose image is %s wide for its height %f units wide", (aspect, units) => {
    expect(pieceUnits(aspect)).toBeCloseTo(units);
  });
});
