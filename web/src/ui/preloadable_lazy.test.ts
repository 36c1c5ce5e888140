// @vitest-environment jsdom
// A chunk's component in a real React tree: fetched ahead, it is drawn in the very render that
// mounts it, with no fallback; fetched on first use it still arrives; a fetch that failed is made
// again by the next preload.
import { act, createElement, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, expect, it, vi } from "vitest";
import { preloadableLazy } from "./preloadable_lazy";

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

const Panel = ({ name }: { name: string }) => createElement("p", null, `Panel ${name}`);

function mount() {
  const container = document.createElement("div");
  const root = createRoot(container);
  const show = (component: React.ComponentType<{ name: string }>) =>
    root.render(createElement(Suspense, { fallback: "Loading" }, createElement(component, { name: "Queue" })));
  return { container, show };
}

it("a component fetched ahead is drawn in the render that mounts it, and one fetched on first use arrives", async () => {
  const ahead = preloadableLazy(() => Promise.resolve({ default: Panel }));
  await ahead.preload();
  const first = mount();
  act(() => first.show(ahead));
  expect(first.container.textContent).toBe("Panel Queue");

  const late = preloadableLazy(() => Promise.resolve({ default: Panel }));
  const second = mount();
  act(() => second.show(late));
  expect(second.container.textContent).toBe("Loading");
  await vi.waitFor(() => expect(second.container.textContent).toBe("Panel Queue"));
});

it("a fetch that failed is made again by the next preload", async () => {
  const load = vi.fn<() => Promise<{ default: typeof Panel }>>().mockRejectedValueOnce(new Error("failed to fetch dynamically imported module")).mockResolvedValue({ default: Panel });
  const panel = preloadableLazy(load);
  await expect(panel.preload()).rejects.toThrow("failed to fetch");
  await panel.preload();
  expect(load).toHaveBeenCalledTimes(2);
  const shown = mount();
  act(() => shown.show(panel));
  expect(shown.container.textContent).toBe("Panel Queue");
});
