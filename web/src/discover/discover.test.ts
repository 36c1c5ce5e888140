import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/client";
import { discover } from "../api/methods";
import { discoverKey } from "../cache/keys";
import { storage } from "../services/storage";
import { currentToasts, dismissToast } from "../services/toast";
import { setGotIt } from "./changes";
import { formatPrice, nextShuffle, previewStart, previewTracks, readShuffle, typeLine, type DiscoverAlbum } from "./discover";

const NOW = new Date(2026, 5, 20, 12);
const daysFromNow = (days: number) => {
  const d = new Date(NOW.getTime() + days * 86_400_000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

describe("album lines", () => {
  it.each([
    [{ type: "Album", releaseDate: daysFromNow(-3), year: 2026 }, "Released Jun 17"],
    [{ type: "Album", releaseDate: daysFromNow(-70), year: 2026 }, "Album · 2026"],
    [{ type: "EP", releaseDate: daysFromNow(3), year: 2026 }, "EP · Released Jun 23"],
    [{ type: "Album", secondaryTypes: ["Live"], year: 1999 }, "Live album · 1999"],
    [{ type: "EP", secondaryTypes: ["Remix"], year: 2001 }, "Remix EP · 2001"],
    [{ type: "Single", releaseDate: "2004" }, "Single · 2004"],
    [{ type: null, year: null }, "Album"],
  ])("%j reads %s", (album, line) => {
    expect(typeLine(album, NOW)).toBe(line);
  });

  it.each([
    [9, "USD", "$9"],
    [9.5, "USD", "$9.50"],
    [12, "EUR", "€12"],
    [3.2, "XQQ", "3.2 XQQ"],
  ])("%d %s reads %s", (amount, currency, text) => {
    expect(formatPrice(amount, currency)).toBe(text);
  });
});

describe("previews", () => {
  const album: DiscoverAlbum = { mbid: "m1", title: "Tides", artist: "Nora", year: 2020 };
  const tracks = [{ number: "1", title: "A" }, { number: "2", title: "B" }, { number: "A3", title: "C" }];

  it("queues only the tracks with a preview and starts at the chosen one", () => {
    const queued = previewTracks(album, tracks, ["https://p/1.m4a", null, "https://p/3.m4a"]);
    expect(queued.map((t) => [t.id, t.trackNo, t.duration, t.badge])).toEqual([
      ["preview:m1:0", 1, 30, "Preview"],
      ["preview:m1:2", 3, 30, "Preview"],
    ]);
    expect(queued[1].albumId).toBe("preview:m1");
    expect(previewStart(queued, "https://p/3.m4a")).toBe(1);
    expect(previewStart(queued, "https://elsewhere")).toBe(0);
  });
});

describe("the day's shuffle", () => {
  let kept: unknown = null;
  beforeEach(() => {
    kept = null;
    vi.spyOn(storage, "getJson").mockImplementation(() => kept as never);
    vi.spyOn(storage, "setJson").mockImplementation((_, value) => void (kept = value));
  });
  afterEach(() => vi.restoreAllMocks());

  it("counts up within a day, wraps after 1000 and starts again the next day", () => {
    const today = Date.UTC(2026, 5, 20, 10);
    let n = readShuffle(today);
    expect(n).toBe(0);
    for (const expected of [1, 2, 3]) expect((n = nextShuffle(n, today))).toBe(expected);
    expect(readShuffle(today)).toBe(3);
    expect(readShuffle(today + 86_400_000)).toBe(0);
    expect(nextShuffle(1000, today)).toBe(1);
    expect(readShuffle(today, { day: Math.floor(today / 86_400_000), n: 2.5 })).toBe(0);
  });
});

describe("got it off", () => {
  const album: DiscoverAlbum = { mbid: "m2", title: "Owned", artist: "Bo", year: 2011 };
  const key = discoverKey("u1", "album", "m2");
  let client: QueryClient;
  beforeEach(() => {
    client = new QueryClient();
    client.setQueryData(key, { album, owned: true, onWishlist: false });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    for (const t of currentToasts()) dismissToast(t.id);
  });

  it("puts the album on the wishlist before it leaves the owned list", async () => {
    const calls: string[] = [];
    vi.spyOn(discover, "addToWishlist").mockImplementation(async (mbid, body) => void calls.push(`wish ${mbid} ${JSON.stringify(body)}`));
    vi.spyOn(discover, "removeOwned").mockImplementation(async (mbid) => void calls.push(`unown ${mbid}`));
    await setGotIt(client, "u1", album, false);
    expect(calls).toEqual(['wish m2 {"title":"Owned","artist":"Bo","year":2011}', "unown m2"]);
    expect(client.getQueryData(key)).toMatchObject({ owned: false, onWishlist: true });
  });

  it.each([
    ["the wishlist", "addToWishlist", 0],
    ["the owned list", "removeOwned", 1],
  ] as const)("when %s refuses, the cache goes back and the error is shown", async (_, failing, removes) => {
    const spies = {
      removeOwned: vi.spyOn(discover, "removeOwned").mockResolvedValue({}),
      addToWishlist: vi.spyOn(discover, "addToWishlist").mockResolvedValue({}),
    };
    spies[failing].mockRejectedValue(new ApiError("The wishlist is full", 400));
    const remove = spies.removeOwned;
    await setGotIt(client, "u1", album, false);
    expect(remove).toHaveBeenCalledTimes(removes);
    expect(client.getQueryData(key)).toMatchObject({ owned: true, onWishlist: false });
    expect(currentToasts().map((t) => t.text)).toEqual(["The wishlist is full"]);
  });
});
