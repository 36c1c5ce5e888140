import { describe, expect, it, vi } from "vitest";
import type { NativeEvent, UnlistenFn } from "./bridge";
import { subscribe } from "./events";

function deferredListen() {
  let settle!: (stop: UnlistenFn) => void;
  let handler!: (event: NativeEvent) => void;
  const stop = vi.fn();
  const listen = (async (_name: string, h: (event: NativeEvent) => void) => {
    handler = h;
    return new Promise<UnlistenFn>((resolve) => (settle = resolve));
  }) as Parameters<typeof subscribe>[2];
  return { listen, stop, settle: () => settle(stop), deliver: (payload: unknown) => handler({ event: "x", payload }) };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("event subscriptions that follow a screen", () => {
  it("ends a subscription that settles after its screen went away, and delivers nothing", async () => {
    const bridge = deferredListen();
    const seen = vi.fn();
    const end = subscribe("library-changed", seen, bridge.listen);
    end();
    bridge.settle();
    await settled();
    expect(bridge.stop).toHaveBeenCalledTimes(1);
    bridge.deliver(1);
    expect(seen).not.toHaveBeenCalled();
  });

  it("delivers while shown and unsubscribes once when the screen goes away", async () => {
    const bridge = deferredListen();
    const seen = vi.fn();
    const end = subscribe("online", seen, bridge.listen);
    bridge.settle();
    await settled();
    bridge.deliver({ n: 1 });
    end();
    end();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(bridge.stop).toHaveBeenCalledTimes(1);
  });
});
