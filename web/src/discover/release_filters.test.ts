import { describe, expect, it } from "vitest";
import { releasesPath } from "../api/methods";
import { discoverReleasesQuery } from "../cache/keys";
import { DEFAULT_RELEASE_FILTERS, genreChoices, isDefaultFilters, releasesCountLine, releasesQueryOf } from "./release_filters";

describe("new-release filters", () => {
  it.each([
    [{}, true, "/api/discover/releases?days=7"],
    [{ genre: "rock" }, false, "/api/discover/releases?genre=rock&days=7"],
    [{ type: "ep", sort: "new" }, false, "/api/discover/releases?type=ep&days=7&sort=new"],
    [{ days: 30, following: true }, false, "/api/discover/releases?days=30&following=1"],
  ])("%j: default %s, asks %s", (change, isDefault, path) => {
    const filters = { ...DEFAULT_RELEASE_FILTERS, ...change };
    expect(isDefaultFilters(filters)).toBe(isDefault);
    expect(releasesPath(releasesQueryOf(filters))).toBe(path);
  });

  it("dims the genres the current answer counts no release for, and keeps a chosen genre the catalogue dropped", () => {
    const catalogue = { genres: [{ name: "rock", count: 3 }, { name: "jazz", count: 1 }] };
    expect(genreChoices(catalogue, { genres: [{ name: "rock", count: 2 }, { name: "jazz", count: 0 }] }, null)).toEqual([
      { name: "rock", dimmed: false },
      { name: "jazz", dimmed: true },
    ]);
    // An answer without counts dims nothing; a malformed catalogue gives no buttons but the chosen one.
    expect(genreChoices(catalogue, { releases: [] }, "rock").map((g) => g.dimmed)).toEqual([false, false]);
    expect(genreChoices({ genres: "rock" }, undefined, "folk")).toEqual([{ name: "folk", dimmed: false }]);
  });

  it.each([
    [1, null, "1 release"],
    [1234, null, "1,234 releases"],
    [2, "rock", "2 releases. Genres come from MusicBrainz tags, so some new music is not sorted yet"],
  ])("%d releases with genre %s read %s", (total, genre, line) => {
    expect(releasesCountLine(total, genre)).toBe(line);
  });

  it("asks for pages of 48 until the loaded count reaches the total", () => {
    const next = discoverReleasesQuery(null, {}).getNextPageParam;
    const page = (n: number, total: number) => ({ releases: Array.from({ length: n }, (_, i) => ({ mbid: String(i) })), total });
    expect(next(page(48, 100), [page(48, 100)], 0, [0])).toBe(48);
    expect(next(page(48, 96), [page(48, 96), page(48, 96)], 48, [0, 48])).toBeUndefined();
    expect(next(page(30, 100), [page(48, 100), page(30, 100)], 48, [0, 48])).toBeUndefined();
  });
});
