import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentToasts, dismissToast, subscribeToasts, toast } from "./toast";

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    for (const t of currentToasts()) dismissToast(t.id);
    vi.useRealTimers();
  });

  it("lists at most the three newest", () => {
    for (const text of ["one", "two", "three", "four"]) toast(text);
    expect(currentToasts().map((t) => t.text)).toEqual(["two", "three", "four"]);
  });

  it("lets an info toast go after 3.5 s and an error after 6 s", () => {
    toast("saved");
    toast("failed", "error");
    vi.advanceTimersByTime(3499);
    expect(currentToasts().map((t) => t.text)).toEqual(["saved", "failed"]);
    vi.advanceTimersByTime(1);
    expect(currentToasts().map((t) => t.text)).toEqual(["failed"]);
    vi.advanceTimersByTime(2500);
    expect(currentToasts()).toEqual([]);
  });

  it("keeps a toast that offers an action as long as an error", () => {
    toast("Saved a.zip to Downloads", "info", { label: "Show in Files", run: () => {} });
    vi.advanceTimersByTime(3500);
    expect(currentToasts().map((t) => t.action?.label)).toEqual(["Show in Files"]);
    vi.advanceTimersByTime(2500);
    expect(currentToasts()).toEqual([]);
  });

  it("dismisses on request and tells the subscribers", () => {
    const seen = vi.fn();
    const stop = subscribeToasts(seen);
    const id = toast("hello");
    dismissToast(id);
    stop();
    expect(currentToasts()).toEqual([]);
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it("a toast pushed out early does not later remove a newer one", () => {
    for (const text of ["a", "b", "c", "d"]) toast(text, "error");
    vi.advanceTimersByTime(3500);
    toast("e");
    expect(currentToasts().map((t) => t.text)).toEqual(["c", "d", "e"]);
  });
});
