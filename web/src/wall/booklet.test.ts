import { afterEach, describe, expect, it, vi } from "vitest";
import { BUSY_RETRY_MS, caseScans, editionLine, fetchBooklet, insideScan, scanPieces, watchBooklet, type Booklet, type BookletState } from "./booklet";

const scan = (id: string, type: string) => ({ id, type, url: `/scans/${id}` });

describe("asking for the booklet", () => {
  afterEach(() => vi.useRealTimers());

  it("asks a booklet that stays busy 4 times, 4000 ms apart, then shows no other art", async () => {
    vi.useFakeTimers();
    const asked: number[] = [];
    const fetch = vi.fn(async () => {
      asked.push(Date.now());
      return { scans: [scan("f", "Front")], busy: true } as Booklet;
    });
    const states: BookletState[] = [];
    watchBooklet("/artwork", (state) => states.push(state), fetch);
    await vi.advanceTimersByTimeAsync(BUSY_RETRY_MS * 10);
    expect(asked.map((time) => time - asked[0])).toEqual([0, 4000, 8000, 12000]);
    expect(states.at(-1)).toEqual({ finding: false, booklet: null });
    expect(states.slice(0, -1).every((state) => state.finding)).toBe(true);
  });

  it("stops asking once the stage has gone", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => ({ scans: [], busy: true }) as Booklet);
    const stop = watchBooklet("/artwork", () => {}, fetch);
    await vi.advanceTimersByTimeAsync(1);
    stop();
    await vi.advanceTimersByTimeAsync(BUSY_RETRY_MS * 4);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("shares one request per address, and forgets busy, empty and failed answers", async () => {
    const ready = vi.fn(async () => ({ scans: [scan("f", "Front")] }));
    await Promise.all([fetchBooklet("/a", ready), fetchBooklet("/a", ready)]);
    await fetchBooklet("/a", ready);
    expect(ready).toHaveBeenCalledTimes(1);
    const forgotten = [async () => ({ scans: [], busy: true }), async () => null, async () => Promise.reject(new Error("500"))];
    for (const [index, answer] of forgotten.entries()) {
      const load = vi.fn(answer);
      expect(await fetchBooklet(`/forgotten${index}`, load)).toEqual(index === 0 ? { scans: [], edition: null, busy: true } : null);
      await fetchBooklet(`/forgotten${index}`, load);
      expect(load).toHaveBeenCalledTimes(2);
    }
  });
});

describe("the booklet's pieces", () => {
  const scans = [scan("f", "Front"), scan("p1", "Booklet"), scan("b", "Back"), scan("l", "Liner"), scan("m", "Medium"), scan("t", "Tray"), scan("o", "Obi")];

  it("names pages in order and the rest by their kind", () =>
    expect(scanPieces(scans).map((piece) => [piece.name, piece.small])).toEqual([
      ["Front", "/scans/f?size=500"], ["Page 1", "/scans/p1?size=500"], ["Back", "/scans/b?size=500"], ["Page 2", "/scans/l?size=500"],
      ["Disc", "/scans/m?size=500"], ["Tray", "/scans/t?size=500"], ["Back", "/scans/o?size=500"],
    ]));

  it.each([
    ["CD", "m"],
    ["Enhanced CD", "m"],
    ["12\" Vinyl", null],
    [null, null],
  ])("the disc's scan on a %j edition: %j", (format, disc) => expect(caseScans({ scans, edition: { format } }).disc?.id ?? null).toBe(disc));

  it.each([
    ["a single first page gives way to a different last page", 0.7, "l"],
    ["a first page that is a spread stays", 2.0, "p1"],
    ["before the first page's size is known, the first page", null, "p1"],
  ])("%s", (_, aspect, id) => {
    const parts = caseScans({ scans });
    expect(insideScan(parts.insideFirst, parts.insideLast, aspect)?.id).toBe(id);
  });

  it("names the edition for its cover-art link", () => {
    expect(editionLine({ release: "r1", format: "CD", year: 1999, country: "GB" })).toBe("CD, 1999, GB, Cover Art Archive ↗");
    expect(editionLine({ format: "CD" })).toBeNull();
  });
});
