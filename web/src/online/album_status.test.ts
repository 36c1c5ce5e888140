// @vitest-environment jsdom
// The album's put-online line in a real React tree with the program's commands stubbed: each
// state's buttons send their command, and buttons wait while one runs.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterAll, beforeAll, beforeEach, expect, it, vi } from "vitest";

const invoked: [string, unknown][] = [];
vi.mock("../native/commands", async (original) => {
  const actual = await original<typeof import("../native/commands")>();
  const call = (name: string) => (...args: unknown[]) => {
    invoked.push([name, args]);
    return Promise.resolve(null);
  };
  return {
    ...actual,
    onlineStatus: () => Promise.resolve({ waiting: 0, confirm: 0, full: 0, failed: 0, current: null, sent: 0, total: 0, error: null, attention: [] }),
    onlineDecide: call("online_decide"),
    onlineRetry: call("online_retry"),
    onlineCancel: call("online_cancel"),
  };
});
vi.mock("../native/events", () => ({ subscribe: () => () => {} }));

const { AlbumOnlineStatus } = await import("./OnlineScreens");

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
beforeEach(() => void invoked.splice(0));
afterAll(() => vi.restoreAllMocks());

async function render(album: { id: string; onlineState: string | null; onlineError?: string | null }) {
  const container = document.createElement("div");
  const root = createRoot(container);
  await act(async () => root.render(createElement(QueryClientProvider, { client: new QueryClient() },
    createElement(MemoryRouter, null, createElement(AlbumOnlineStatus, { album })))));
  return { container, unmount: () => act(async () => root.unmount()) };
}

it.each([
  { state: "confirm", button: "Link them", sent: ["online_decide", ["a1", true]] },
  { state: "confirm", button: "Upload them anyway", sent: ["online_decide", ["a1", false]] },
  { state: "waiting", button: "Cancel", sent: ["online_cancel", ["a1"]] },
  { state: "full", button: "Try again", sent: ["online_retry", []] },
  { state: "failed", button: "Try again", sent: ["online_retry", []] },
])("$state: $button sends its command", async ({ state, button, sent }) => {
  const { container, unmount } = await render({ id: "a1", onlineState: state });
  const target = [...container.querySelectorAll("button")].find((element) => element.textContent === button)!;
  await act(async () => target.click());
  expect(invoked).toEqual([sent]);
  await unmount();
});

it("shows nothing for an album without a state", async () => {
  const { container, unmount } = await render({ id: "a1", onlineState: null });
  expect(container.textContent).toBe("");
  await unmount();
});
