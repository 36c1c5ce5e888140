import { describe, expect, it } from "vitest";
import { wrapStorage } from "../services/storage";
import { keepBoth, offerText, shownOffers, type BetterCopyOffer } from "./better_copies";

const offer = (albumId: string, drops: string[]): BetterCopyOffer => ({
  albumId,
  title: "Kind of Blue",
  artist: "Miles Davis",
  from: "MP3",
  to: "FLAC",
  pairs: drops.map((id) => ({ keep: { id: `k${id}`, title: "So What", format: "FLAC" }, drop: { id, format: "MP3", size: 1024 * 1024 } })),
});

function storageArea(): () => Storage {
  const data = new Map<string, string>();
  const area = { getItem: (key: string) => data.get(key) ?? null, setItem: (key: string, value: string) => void data.set(key, value) };
  return () => area as unknown as Storage;
}

describe("better copies", () => {
  it("keeping both hides the offer until 200 newer keys push it out", () => {
    const store = wrapStorage(storageArea());
    const first = offer("a", ["1", "2"]);
    keepBoth(first, store);
    expect(shownOffers([first, offer("a", ["3"])], store).map((o) => o.pairs[0].drop.id)).toEqual(["3"]);
    for (let i = 0; i < 199; i++) keepBoth(offer(`n${i}`, ["x"]), store);
    expect(shownOffers([first], store)).toEqual([]);
    keepBoth(offer("last", ["x"]), store);
    expect(shownOffers([first], store)).toEqual([first]);
  });

  it("says what goes and how much is freed", () => {
    expect(offerText(offer("a", ["1", "2"]))).toBe(
      "Kind of Blue by Miles Davis is here as MP3 and FLAC. Keep the FLAC copies: plays, stars and playlist places move to them, and the MP3 files go (2 MB freed).",
    );
  });
});
