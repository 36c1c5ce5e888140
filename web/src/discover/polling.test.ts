// @vitest-environment jsdom
import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/client";
import { discover } from "../api/methods";
import { discoverAlbumQuery, discoverArtistQuery, discoverForYouQuery } from "../cache/keys";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("answers the service is still working on", () => {
  it.each([
    ["an artist whose photo is pending", "every 4 s, at most 4 more times", "artist", () => discoverArtistQuery("u1", "m1"), { photoPending: true }, 4000, 4],
    ["for-you picks that stay pending", "every 4 s, at most 20 more times", "forYou", () => discoverForYouQuery("u1", 0), { pending: true, sections: [] }, 4000, 20],
  ] as const)("%s are asked again %s", async (_, __, method, options, answer, every, more) => {
    vi.useFakeTimers();
    const asked = vi.spyOn(discover, method).mockResolvedValue(answer);
    const client = new QueryClient();
    const observer = new QueryObserver(client, options() as never);
    const stop = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(every - 1);
    expect(asked).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(every * (more + 5));
    expect(asked).toHaveBeenCalledTimes(1 + more);
    stop();
    client.clear();
  });
});

describe("failed discover answers", () => {
  it.each([
    ["a busy service", new ApiError("Busy", 503, "busy"), [0, 4000, 12000]],
    ["a missing album", new ApiError("Not found", 404), [0]],
    ["a refused request", new ApiError("Too many", 429), [0]],
    ["a failed request", new ApiError("Broken", 500), [0, 1000]],
  ] as const)("%s is asked at %j ms", async (_, error, times) => {
    vi.useFakeTimers();
    const start = Date.now();
    const asked: number[] = [];
    vi.spyOn(discover, "album").mockImplementation(async () => {
      asked.push(Date.now() - start);
      throw error;
    });
    const client = new QueryClient();
    const observer = new QueryObserver(client, discoverAlbumQuery("u1", "m1") as never);
    const stop = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(60_000);
    expect(asked).toEqual(times);
    stop();
    client.clear();
  });
});
