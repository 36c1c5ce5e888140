import { beforeEach, describe, expect, it, vi } from "vitest";

// Images whose decoding the test finishes by hand.
const started: { src: string; finish: (ok: boolean) => void }[] = [];
class FakeImage {
  decoding = "auto";
  src = "";
  decode() {
    return new Promise<void>((resolve, reject) => started.push({ src: this.src, finish: (ok) => (ok ? resolve() : reject(new Error("bad"))) }));
  }
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the wall's cover loader", () => {
  let loader: typeof import("./cover_loader");
  beforeEach(async () => {
    started.length = 0;
    vi.stubGlobal("Image", FakeImage);
    vi.resetModules();
    loader = await import("./cover_loader");
  });

  it("starts nothing while held, then the newest asks first, six at a time", async () => {
    loader.holdCoverLoads(true);
    const ready: string[] = [];
    for (let n = 1; n <= 8; n++) loader.wantCover(`/c${n}`, () => ready.push(`/c${n}`), () => {});
    expect(started).toEqual([]);
    loader.holdCoverLoads(false);
    expect(started.map((image) => image.src)).toEqual(["/c8", "/c7", "/c6", "/c5", "/c4", "/c3"]);
    started[0].finish(true);
    await settle();
    expect(ready).toEqual(["/c8"]);
    expect(loader.coverReady("/c8")).toBe(true);
    expect(started.map((image) => image.src).slice(6)).toEqual(["/c2"]);
  });

  it("shows covers decoded while held only once the wall slows down", async () => {
    const ready = vi.fn();
    loader.wantCover("/c1", ready, () => {});
    loader.holdCoverLoads(true);
    started[0].finish(true);
    await settle();
    expect(ready).not.toHaveBeenCalled();
    loader.holdCoverLoads(false);
    expect(ready).toHaveBeenCalledOnce();
  });

  it("tells a failure, asks nothing for a case that left before its turn, and answers a decoded cover at once", async () => {
    loader.holdCoverLoads(true);
    const failed = vi.fn();
    loader.wantCover("/bad", () => {}, failed);
    const cancel = loader.wantCover("/gone", () => {}, () => {});
    cancel();
    loader.holdCoverLoads(false);
    expect(started.map((image) => image.src)).toEqual(["/bad"]);
    started[0].finish(false);
    await settle();
    expect(failed).toHaveBeenCalledOnce();

    loader.wantCover("/good", () => {}, () => {});
    started[1].finish(true);
    await settle();
    const again = vi.fn();
    loader.wantCover("/good", again, () => {});
    expect(again).toHaveBeenCalledOnce();
    expect(started).toHaveLength(2);
  });
});
