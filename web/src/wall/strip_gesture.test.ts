import { describe, expect, it } from "vitest";
import { afterDrag, afterWheel, type StripPlace, type WheelRun } from "./strip_gesture";

const closed: StripPlace = { open: false, current: 0 };
const onFirst: StripPlace = { open: true, current: 1 };

describe("the artwork strip's drag", () => {
  it.each([
    ["5 px is a click, not a drag", closed, -5, { open: false, current: 0, dragged: false }],
    ["39 px left leaves a closed case shut", closed, -39, { open: false, current: 0, dragged: true }],
    ["40 px left opens it", closed, -40, { open: true, current: 0, dragged: true }],
    ["40 px right leaves it shut", closed, 40, { open: false, current: 0, dragged: true }],
    ["an open strip moves one item on per drag, however long", onFirst, -400, { open: true, current: 2, dragged: true }],
    ["and back", onFirst, 40, { open: true, current: 0, dragged: true }],
    ["a short drag settles where it started", onFirst, -30, { open: true, current: 1, dragged: true }],
    ["never past the last piece", { open: true, current: 3 }, -80, { open: true, current: 3, dragged: true }],
  ])("%s", (_, place, dx, expected) => {
    expect(afterDrag(place, dx, 3)).toEqual(expected);
  });
});

describe("the artwork strip's sideways wheel", () => {
  const roll = (place: StripPlace, steps: [number, number, number][]) => {
    let run: WheelRun = { sum: 0, at: -Infinity };
    for (const [dx, dy, at] of steps) {
      const next = afterWheel(place, run, dx, dy, at, 3);
      if (!next) continue;
      ({ run, place } = next);
    }
    return place;
  };

  it("opens a closed case after 24 px in steps at most 200 ms apart", () => {
    expect(roll(closed, [[10, 0, 0], [10, 0, 150], [4, 0, 340]])).toEqual({ open: true, current: 0 });
    expect(roll(closed, [[10, 0, 0], [10, 0, 201], [10, 0, 500]])).toEqual(closed);
  });

  it("leaves mostly vertical wheels to the page, and steps an open strip per 40 px", () => {
    expect(afterWheel(onFirst, { sum: 0, at: 0 }, 30, 31, 10, 3)).toBeNull();
    expect(roll(onFirst, [[20, 0, 0], [20, 0, 50]])).toEqual({ open: true, current: 2 });
    expect(roll(onFirst, [[-45, 0, 0]])).toEqual({ open: true, current: 0 });
  });
});
