// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { wrapStorage } from "./storage";

function throwingStorage(): Storage {
  const fail = () => {
    throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
  };
  return { getItem: fail, setItem: fail, removeItem: fail, clear: fail, key: fail, length: 0 } as unknown as Storage;
}

describe("storage wrapper", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    window.localStorage.clear();
    vi.resetModules();
  });

  it("reads missing and ignores writes when every access throws", () => {
    const store = wrapStorage(throwingStorage);
    expect(() => store.set("sonvella.x", "1")).not.toThrow();
    expect(() => store.setJson("sonvella.x", { a: 1 })).not.toThrow();
    expect(() => store.remove("sonvella.x")).not.toThrow();
    expect(store.get("sonvella.x")).toBeNull();
    expect(store.getJson("sonvella.x")).toBeNull();
  });

  it("reads missing when even reaching the store throws", () => {
    const store = wrapStorage(() => {
      throw new DOMException("The operation is insecure.", "SecurityError");
    });
    expect(store.get("k")).toBeNull();
  });

  it("round-trips JSON, and text that is not JSON reads as none", () => {
    const store = wrapStorage(() => window.localStorage);
    store.setJson("sonvella.a", { n: [1, 2] });
    expect(store.getJson("sonvella.a")).toEqual({ n: [1, 2] });
    window.localStorage.setItem("sonvella.b", "{not json");
    expect(store.getJson("sonvella.b")).toBeNull();
  });
});
