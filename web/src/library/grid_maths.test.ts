import { describe, expect, it } from "vitest";
import { gridHeight, gridMetrics, visibleRows } from "./grid_maths";

describe("virtual album grid", () => {
  it.each([
    [900, 150, 5, 278],
    [200, 150, 2, 204],
    [1000, 200, 4, 349],
    [900, 0, 5, 278],
  ])("%i px wide with %i px cards: %i columns of %i px rows", (width, card, columns, rowHeight) =>
    expect(gridMetrics(width, card)).toEqual({ columns, rowHeight }),
  );

  it("is rows × h − 20 high, 0 without albums", () => {
    const metrics = gridMetrics(900);
    expect(gridHeight(50_000, metrics)).toBe(10_000 * 278 - 20);
    expect(gridHeight(11, metrics)).toBe(3 * 278 - 20);
    expect(gridHeight(0, metrics)).toBe(0);
  });

  it.each([
    // [grid top relative to the window, window height, rows, first, last]
    [200, 800, 100, 0, 6],
    [-278 * 50, 800, 100, 47, 56],
    [-278 * 99, 800, 100, 96, 100],
    [5000, 800, 100, 0, 3],
  ])("top %i in an %i px window over %i rows draws %i to %i", (top, height, rows, first, last) =>
    expect(visibleRows(top, height, 278, rows)).toEqual({ first, last }),
  );
});
