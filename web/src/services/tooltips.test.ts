// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { placeTip, splitKeyCap, tipTarget } from "./tooltips";

describe("tooltips", () => {
  it("moves a title into data-tip and keeps an existing label", () => {
    document.body.innerHTML = '<button title="Back (Alt+Left)" aria-label="Back"><svg></svg></button>';
    const button = document.querySelector("button")!;
    const found = tipTarget(button.querySelector("svg"));
    expect(found?.tip).toBe("Back (Alt+Left)");
    expect(button.hasAttribute("title")).toBe(false);
    expect(button.getAttribute("aria-label")).toBe("Back");
    expect(splitKeyCap(found!.tip)).toEqual({ words: "Back", key: "Alt+Left" });
  });

  it("gives an icon button without a label its whole title as label", () => {
    document.body.innerHTML = '<button title="Upload"><svg></svg></button>';
    tipTarget(document.querySelector("svg"));
    expect(document.querySelector("button")!.getAttribute("aria-label")).toBe("Upload");
  });

  it("shows nothing inside data-no-tip, and nothing for a button with text", () => {
    document.body.innerHTML = '<div data-no-tip><button title="x">x</button></div><button>Save</button>';
    expect(tipTarget(document.querySelector("[data-no-tip] button"))).toBeNull();
    expect(tipTarget(document.querySelectorAll("button")[1])).toBeNull();
  });

  it("places a tip, flipping a side without room and staying inside the window", () => {
    const view = { width: 1000, height: 800 };
    const tip = { width: 100, height: 30 };
    expect(placeTip({ left: 500, top: 5, width: 40, height: 40 }, tip, view, "top")).toMatchObject({ side: "bottom", top: 53 });
    expect(placeTip({ left: 960, top: 400, width: 30, height: 30 }, tip, view, null).side).toBe("left");
    expect(placeTip({ left: 0, top: 700, width: 300, height: 30 }, tip, view, null)).toMatchObject({ side: "top", left: 100 });
    expect(placeTip({ left: 0, top: 100, width: 10, height: 30 }, tip, view, "bottom").left).toBe(8);
  });
});
