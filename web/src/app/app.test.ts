// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pageLoad } from "../services/page_load";
import { historyKey, nextFurthest } from "./history_navigation";
import { libraryAddress, libraryTitle } from "./library_views";
import { offlineReason } from "./OfflineCard";
import { isChunkLoadError, onBeforeReload, registerBusy, reloadForUpdate } from "./reload_for_update";
import { navigationSections } from "./frame/navigation";
import { routePaths } from "./route_paths";

describe("reload for an update", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
    sessionStorage.clear();
    vi.spyOn(pageLoad, "reload").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    ["Failed to fetch dynamically imported module: /assets/Admin-1.js", true],
    ["error loading dynamically imported module", true],
    ["Importing a module script failed.", true],
    ["Unable to preload CSS for /assets/x.css", true],
    ["Cannot read properties of undefined", false],
  ])("%j is a chunk load error: %s", (text, expected) => expect(isChunkLoadError(new TypeError(text))).toBe(expected));

  it("waits for a running sync, then reloads once, and refuses to loop within 30 s", () => {
    let syncing = true;
    const stopBusy = registerBusy(() => syncing);
    const hook = vi.fn();
    const stopHook = onBeforeReload(hook);

    expect(reloadForUpdate()).toBe(true);
    vi.advanceTimersByTime(9000);
    expect(pageLoad.reload).not.toHaveBeenCalled();

    syncing = false;
    vi.advanceTimersByTime(3000);
    expect(pageLoad.reload).toHaveBeenCalledTimes(1);
    expect(hook).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(29_000);
    expect(reloadForUpdate()).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(reloadForUpdate()).toBe(true);
    expect(pageLoad.reload).toHaveBeenCalledTimes(2);
    stopBusy();
    stopHook();
  });
});

describe("history navigation", () => {
  it("keeps the furthest index across back and forward moves only", () => {
    expect(nextFurthest(5, 3, true)).toBe(5);
    expect(nextFurthest(5, 3, false)).toBe(3);
    expect(nextFurthest(2, 3, true)).toBe(3);
  });

  const key = (fields: Partial<KeyboardEvent>) =>
    ({ key: "ArrowLeft", altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, repeat: false, defaultPrevented: false, ...fields }) as KeyboardEvent;

  it.each([
    ["Alt+Left", key({ altKey: true }), false, -1],
    ["Alt+Right", key({ altKey: true, key: "ArrowRight" }), false, 1],
    ["Alt+Left with Ctrl", key({ altKey: true, ctrlKey: true }), false, null],
    ["Alt+Left repeated", key({ altKey: true, repeat: true }), false, null],
    ["Alt+Left a page handled", key({ altKey: true, defaultPrevented: true }), false, null],
    ["⌘[ on a Mac", key({ metaKey: true, key: "[" }), true, -1],
    ["Alt+Left on a Mac", key({ altKey: true }), true, null],
  ])("%s moves %s", (_name, event, commandKey, step) => expect(historyKey(event, commandKey)).toBe(step));
});

describe("routes and frame", () => {
  it("maps old library addresses, keeping only a valid sort", () => {
    expect(libraryAddress("albums", "year")).toBe("/library?type=albums&sort=year");
    expect(libraryAddress("artists", "year")).toBe("/library?type=artists");
  });

  it.each([
    ["", "Albums"],
    ["type=songs", "Songs"],
    ["type=albums&list=wishlist", "Wishlist"],
    ["type=bogus", "Library"],
  ])("titles the library for %j as %s", (query, title) => expect(libraryTitle(new URLSearchParams(query))).toBe(title));

  it("drops the offline prefix from the reason", () => {
    expect(offlineReason(new Error("Could not reach Sonvella. Connection refused"))).toBe("Connection refused");
    expect(offlineReason(new Error("Could not reach Sonvella."))).toBe("");
  });

  it("orders the sections by who is looking", () => {
    const titles = (facts: Parameters<typeof navigationSections>[0]) => navigationSections(facts).map((s) => s.title);
    expect(titles({ user: true, storage: true, own: false, wallIsAlbumView: false })).toEqual(["Library", "Discover", "Tools"]);
    expect(titles({ user: false, storage: false, own: false, wallIsAlbumView: false })).toEqual(["Discover", "Library", "Tools"]);
    const own = navigationSections({ user: true, storage: true, own: true, wallIsAlbumView: false });
    expect(own.map((s) => s.title)).toEqual(["Library", "Tools"]);
    expect(own[1].items.map((i) => i.label)).toEqual(["CD ripper", "Convert"]);
  });

  it.each([
    ["a user with a Kestle", { user: true, storage: true, own: false }, "/convert"],
    ["a user without one", { user: true, storage: false, own: false }, "/convert/files"],
    ["a visitor", { user: false, storage: false, own: false }, "/convert/files"],
    ["an own server", { user: true, storage: true, own: true }, "/convert/files"],
  ])("leads %s to the converter at %s", (_who, facts, to) => {
    const tools = navigationSections({ ...facts, wallIsAlbumView: false }).find((s) => s.title === "Tools")!;
    expect(tools.items.find((i) => i.label === "Convert")!.to).toBe(to);
  });

  it("marks Albums active only while the library shows albums without a list", () => {
    const albums = navigationSections({ user: true, storage: true, own: false, wallIsAlbumView: false })[0].items[0];
    expect(albums.active("/library", new URLSearchParams("type=albums"))).toBe(true);
    expect(albums.active("/library", new URLSearchParams("type=albums&list=wishlist"))).toBe(false);
    expect(albums.active("/library", new URLSearchParams("type=songs"))).toBe(false);
    expect(albums.active("/wall/a1", new URLSearchParams())).toBe(true);
    const ownAlbums = navigationSections({ user: true, storage: true, own: true, wallIsAlbumView: false })[0].items[0];
    expect(ownAlbums.active("/wall", new URLSearchParams())).toBe(false);
  });
});

describe("route paths", () => {
  it("lists every route's full path once, an index route at its parent's", () => {
    const table = [{ path: "/", children: [{ children: [{ index: true }, { path: "albums/:id" }, { path: "settings/:page" }, { path: "*" }] }] }];
    expect(routePaths(table)).toEqual(["/", "/albums/:id", "/settings/:page", "/*"]);
  });
});
