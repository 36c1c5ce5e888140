import { describe, expect, it } from "vitest";
import { albumAt, cellCount, isTap, shelfLayout, textHue, tileLayout, visibleCells, zoomAt } from "./wall_geometry";

describe("the wall's tile", () => {
  it("10 albums fill a 4 by 3 tile from the centre out; the two farthest slots repeat albums 0 and 1", () => {
    const tile = tileLayout(10);
    expect([tile.cols, tile.rows]).toEqual([4, 3]);
    expect(tile.slots).toEqual([8, 2, 3, 9, 6, 0, 1, 7, 0, 4, 5, 1]);
    expect(albumAt(tile, -4, 3)).toBe(albumAt(tile, 0, 0));
  });

  it.each([
    [1, 4, 3],
    [100, 13, 8],
    [10000, 127, 79],
  ])("%i albums: %i by %i", (n, cols, rows) => expect([tileLayout(n).cols, tileLayout(n).rows]).toEqual([cols, rows]));
});

describe("shelfLayout", () => {
  it.each([
    ["5 albums on a large screen use zoom 1.2", 5, 1280, 800, { cols: 3, zoom: 1.2 }],
    ["5 albums 600 pixels wide use 0.72", 5, 600, 800, { cols: 3, zoom: 0.72 }],
    ["9 albums use zoom 1", 9, 1280, 800, { cols: 4, zoom: 1 }],
    ["too many for one screen: the endless wall", 40, 1280, 800, null],
    ["no albums: nothing", 0, 1280, 800, null],
    ["too short for one row", 2, 1280, 300, null],
  ])("%s", (_, n, width, height, shelf) => expect(shelfLayout(n, width, height)).toEqual(shelf));
});

describe("the view", () => {
  it("10,000 albums at zoom 0.4 in 1280 by 800 draw only the view's cells", () => {
    const range = visibleCells({ x: 5000, y: 3000, z: 0.4 }, 1280, 800);
    const bound = (Math.ceil(1280 / 0.4 / 182) + 2) * (Math.ceil(800 / 0.4 / 164) + 2);
    expect(cellCount(range)).toBeLessThanOrEqual(bound);
    expect(bound).toBeLessThan(350);
  });

  it("zooming at a point keeps the world point under it and stays within 0.4 to 2", () => {
    const before = { x: 100, y: 50, z: 1 };
    const after = zoomAt(before, 1.25, 640, 400);
    expect(after.x + 640 / after.z).toBeCloseTo(before.x + 640 / before.z);
    expect(zoomAt(before, 10, 0, 0).z).toBe(2);
    expect(zoomAt(before, 0.01, 0, 0).z).toBe(0.4);
  });

  it("a 5 pixel tap opens a case, 6 pixels is a drag", () => {
    expect(isTap(5, 0)).toBe(true);
    expect(isTap(6, 0)).toBe(false);
    expect(isTap(3, 4)).toBe(true);
  });

  it("colours cases without a cover by the text's 32-bit hash", () => {
    expect(textHue("")).toBe(0);
    expect(textHue("a")).toBe(97);
    expect(textHue("Kind of BlueMiles Davis")).toBeGreaterThanOrEqual(0);
    expect(textHue("Kind of BlueMiles Davis")).toBeLessThan(360);
  });
});
