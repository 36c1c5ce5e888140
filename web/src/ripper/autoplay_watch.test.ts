import { describe, expect, it } from "vitest";
import { autoplayWatch } from "./autoplay_watch";
import type { Drive } from "./types";

const drive = (hasDisc: boolean): Drive => ({ id: "sr0", vendor: "V", product: "P", revision: "", hasDisc });

/** A watch over a scripted list of answers; each entry is one pass: [AutoPlay on, disc in] or a failure. */
function watch(passes: ([boolean | "fails", boolean | "fails"])[]) {
  let arrivals = 0;
  let i = 0;
  let current: [boolean | "fails", boolean | "fails"] = [false, false];
  const w = autoplayWatch({
    cdAutoplay: async () => {
      current = passes[i++];
      if (current[0] === "fails") throw new Error("no");
      return current[0];
    },
    drives: async () => {
      if (current[1] === "fails") throw new Error("no");
      return [drive(false), drive(current[1])];
    },
    arrived: () => (arrivals += 1),
  });
  return { run: async () => { for (const _ of passes) await w.pass(); return arrivals; } };
}

describe("AutoPlay watch", () => {
  it.each([
    ["a disc in at start-up counts as arriving", [[true, true]], 1],
    ["a disc that stays in arrives once", [[true, true], [true, true], [true, true]], 1],
    ["a new disc after a pass without one arrives again", [[true, true], [true, false], [true, true]], 2],
    ["AutoPlay off never opens the ripper", [[false, true], [false, false], [false, true]], 0],
    ["AutoPlay failing counts as off", [["fails", true]], 0],
    ["turning AutoPlay on with a disc in counts as an arrival", [[true, true], [false, true], [true, true]], 2],
    ["a failed look at the drives keeps what was known", [[true, true], [true, "fails"], [true, true]], 1],
  ] as [string, [boolean | "fails", boolean | "fails"][], number][])("%s", async (_name, passes, arrivals) => {
    expect(await watch(passes).run()).toBe(arrivals);
  });

  it("skips a pass while one is waiting, so a slow answer can't count a disc twice", async () => {
    let arrivals = 0;
    let answer!: (drives: Drive[]) => void;
    let asked = 0;
    const w = autoplayWatch({
      cdAutoplay: async () => true,
      drives: () => {
        asked += 1;
        return new Promise((resolve) => (answer = resolve));
      },
      arrived: () => (arrivals += 1),
    });
    const first = w.pass();
    await new Promise((r) => setTimeout(r, 0));
    await w.pass();
    answer([drive(true)]);
    await first;
    expect({ asked, arrivals }).toEqual({ asked: 1, arrivals: 1 });
  });
});
