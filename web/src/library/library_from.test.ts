// @vitest-environment jsdom
// The household choice in a real React tree over the page's lasting settings: what it opens with, what
// choosing keeps, and what the listings are asked for in and out of a household.
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { storage } from "../services/storage";
import { LibraryFromSelect, useLibraryFrom } from "./library_from";

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
afterEach(() => storage.entries().forEach(([key]) => storage.remove(key)));

function Probe({ user, inHousehold }: { user: { id: string } | null; inHousehold: boolean }) {
  const libraryFrom = useLibraryFrom(user, inHousehold);
  return createElement("div", null,
    createElement(LibraryFromSelect, { "aria-label": "Show albums", choice: libraryFrom.choice, choose: libraryFrom.choose }),
    createElement("output", null, libraryFrom.from));
}

async function render(props: { user: { id: string } | null; inHousehold: boolean }) {
  const container = document.createElement("div");
  const root = createRoot(container);
  await act(async () => root.render(createElement(Probe, props)));
  const select = container.querySelector("select")!;
  return {
    select,
    from: () => container.querySelector("output")!.textContent,
    rerender: (next: typeof props) => act(async () => root.render(createElement(Probe, next))),
    choose: (value: string) => act(async () => {
      select.value = value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    }),
    unmount: () => act(async () => root.unmount()),
  };
}

describe("the household choice", () => {
  it("offers Mine, Household and All under their stored values", async () => {
    const view = await render({ user: { id: "u1" }, inHousehold: true });
    expect([...view.select.options].map((option) => [option.value, option.text])).toEqual([
      ["mine", "Mine"], ["household", "Household"], ["all", "All"],
    ]);
    expect(view.select.getAttribute("aria-label")).toBe("Show albums");
    expect(view.select.className).toBe("select");
    await view.unmount();
  });

  it.each([
    ["a stored mine", "mine", true, "mine", "mine"],
    ["a stored household", "household", true, "household", "household"],
    ["nothing stored", null, true, "all", "all"],
    ["a value it doesn't know", "everyone", true, "all", "all"],
    ["a stored mine outside a household", "mine", false, "mine", "all"],
  ])("opens with %s", async (_, stored, inHousehold, shown, asked) => {
    if (stored) storage.set("sonvella.libraryFrom.u1", stored);
    const view = await render({ user: { id: "u1" }, inHousehold });
    expect([view.select.value, view.from()]).toEqual([shown, asked]);
    await view.unmount();
  });

  it("keeps a choice per user, and asks for everything once out of the household", async () => {
    storage.set("sonvella.libraryFrom.u2", "household");
    const view = await render({ user: { id: "u1" }, inHousehold: true });
    await view.choose("mine");
    expect([view.select.value, view.from()]).toEqual(["mine", "mine"]);
    expect(storage.get("sonvella.libraryFrom.u1")).toBe("mine");

    // Another user signed in: their own stored choice, and theirs is left as it was.
    await view.rerender({ user: { id: "u2" }, inHousehold: true });
    expect([view.select.value, view.from()]).toEqual(["household", "household"]);
    expect(storage.get("sonvella.libraryFrom.u1")).toBe("mine");

    await view.rerender({ user: { id: "u2" }, inHousehold: false });
    expect(view.from()).toBe("all");
    await view.unmount();
  });

  it("follows a choice without a user, keeping nothing", async () => {
    const view = await render({ user: null, inHousehold: true });
    await view.choose("household");
    expect(view.from()).toBe("household");
    expect(storage.entries()).toEqual([]);
    await view.unmount();
  });
});
