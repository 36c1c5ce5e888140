import { describe, expect, it } from "vitest";
import { madeForYou } from "./made_for_you";

describe("made for you", () => {
  it("keeps the service's mixes, daily first, then by name with numbers in order", () => {
    const list = [
      { id: "1", name: "Mix 10", mix: "weekly" },
      { id: "2", name: "Mine", mix: null },
      { id: "3", name: "Mix 2", mix: "weekly" },
      { id: "4", name: "Shared", mix: "daily", owner: { name: "Bo" } },
      { id: "5", name: "Zed", mix: "daily" },
    ];
    expect(madeForYou(list).map((p) => p.name)).toEqual(["Zed", "Mix 2", "Mix 10"]);
  });
});
