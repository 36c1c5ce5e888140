// @vitest-environment jsdom
// The bar's error boundary in a real React tree: a record that can't be rendered resets the player
// and its saved copy, the rest of the page keeps working, and the next queue shows the bar again.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { storage } from "../services/storage";
import { getPlayer } from "./index";
import { PlayerBar } from "./PlayerBar";
import type { PlayerTrack } from "./queue";

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as never;
  vi.spyOn(console, "error").mockImplementation(() => {});
  // The element calls jsdom leaves out; the player never needs their answers here.
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
});
afterAll(() => vi.restoreAllMocks());

const track = (id: string, title: unknown) => ({ id, title, artist: "Wren", album: "Far Shore", albumId: "a1", duration: 60 }) as PlayerTrack;

it("a render fault in the bar resets the player and its saved queue, and the page lives on", async () => {
  storage.set("sonvella.queue", JSON.stringify({ tracks: [track("t1", "Tide")], index: 0, time: 12, source: null, owner: null }));
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  const page = () =>
    createElement(
      QueryClientProvider,
      { client: new QueryClient() },
      createElement(MemoryRouter, null, createElement(PlayerBar), createElement("main", null, "The page")),
    );
  await act(async () => root.render(page()));
  const bar = () => container.querySelector('[role="region"][aria-label="Player"]');
  expect(bar()?.textContent).toContain("Tide");

  // A record whose title is an object can't be rendered.
  await act(async () => getPlayer().playTracks([track("t2", { text: "Reef" })]));
  expect(bar()).toBeNull();
  expect(container.querySelector("main")?.textContent).toBe("The page");
  expect(getPlayer().get().queue.items).toHaveLength(0);
  expect(storage.get("sonvella.queue")).toBeNull();

  await act(async () => getPlayer().playTracks([track("t3", "Ember")]));
  expect(bar()?.textContent).toContain("Ember");
  await act(async () => root.unmount());
});
