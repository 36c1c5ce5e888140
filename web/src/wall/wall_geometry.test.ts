import { describe, expect, it } from "vitest";
import { albumAt, cellCount, centredView, decayedSpeed, fadeDelay, isTap, nearestCopy, shelfLayout, textHue, tileLayout, visibleCells, zoomAt } from "./wall_geometry";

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

describe("flights and flings", () => {
  const tile = tileLayout(10);
  it.each([
    ["the copy in the tile itself near its centre", 0, 364, 246, { x: 273, y: 246 }],
    ["album 0's other slot, the farthest one, when the view is near it", 0, 0, 0, { x: 91, y: 410 - 492 }],
    ["a copy one tile to the right", 9, 364 + 728, 246, { x: 637 + 728, y: 82 }],
  ])("finds %s", (_, album, x, y, copy) => expect(nearestCopy(tile, album, x, y)).toEqual(copy));

  it("answers null for an album the tile lacks", () => expect(nearestCopy(tile, 10, 0, 0)).toBeNull());

  it.each([
    ["a wide window keeps the stage's panel free", 1280, 800, { x: 1000 - 450, y: 500 - 400 }],
    ["a narrow one keeps the bottom bar free", 600, 800, { x: 1000 - 300, y: 500 - 340 }],
  ])("centres a point: %s", (_, width, height, view) => expect(centredView(1000, 500, 1, width, height)).toEqual({ ...view, z: 1 }));

  it("decays a fling by 0.93 per 60th and stops it below 0.01", () => {
    expect(decayedSpeed(10, -5, 1)).toEqual({ vx: 9.3, vy: -4.65 });
    expect(decayedSpeed(10, 0, 2).vx).toBeCloseTo(8.649);
    expect(decayedSpeed(0.0105, 0.0105, 1)).toEqual({ vx: 0, vy: 0 });
  });

  it("fades cases in from the tile's centre, 55 ms a cell, at most 900 ms", () => {
    expect(fadeDelay(tile, 1, 1)).toBeCloseTo(55 * 0.5);
    expect(fadeDelay(tileLayout(10000), 0, 0)).toBe(900);
  });
});
