import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { imageRetries, retryAddress } from "./image_retry";

describe("asking again for a failed image", () => {
  it.each([
    ["/api/art/a1", 1, "/api/art/a1?try=1"],
    ["/scan.jpg?size=500", 2, "/scan.jpg?size=500&try=2"],
    ["/scan.jpg?size=500&try=2", 3, "/scan.jpg?size=500&try=3"],
    ["/scan.jpg?try=1&size=500#x", 2, "/scan.jpg?size=500&try=2#x"],
  ])("%s, try %i: %s", (url, attempt, expected) => {
    expect(retryAddress(url, attempt)).toBe(expected);
  });

  describe("with the clock", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("asks 4 more times, 1200 × n ms after each failure, then gives up once", () => {
      const shown: [number, string][] = [];
      const giveUp = vi.fn();
      const start = Date.now();
      const retries = imageRetries("/s.jpg?size=500", (url) => shown.push([Date.now() - start, url]), giveUp);
      for (let n = 0; n < 4; n++) {
        retries.failed();
        vi.runOnlyPendingTimers();
      }
      expect(shown).toEqual([
        [1200, "/s.jpg?size=500&try=1"],
        [3600, "/s.jpg?size=500&try=2"],
        [7200, "/s.jpg?size=500&try=3"],
        [12000, "/s.jpg?size=500&try=4"],
      ]);
      expect(giveUp).not.toHaveBeenCalled();
      retries.failed();
      expect(giveUp).toHaveBeenCalledTimes(1);
      expect(vi.getTimerCount()).toBe(0);
    });

    it("asks nothing more once stopped (the image left the page)", () => {
      const show = vi.fn();
      const retries = imageRetries("/s.jpg", show, () => {});
      retries.failed();
      retries.stop();
      vi.runAllTimers();
      expect(show).not.toHaveBeenCalled();
    });
  });
});
