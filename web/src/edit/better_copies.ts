// Songs the user has twice where one copy is better: which offers to show, the kept-both list in
// local storage, and the offer's sentences. The album screens, clean-up and the ripper's host share it.
import { storage, type KeyValueStore } from "../services/storage";
import { countLabel, formatSize } from "../services/format";

export interface BetterCopyOffer {
  albumId: string;
  title: string;
  artist: string;
  from: string;
  to: string;
  pairs: { keep: { id: string; title: string; format: string }; drop: { id: string; format: string; size: number } }[];
}

export const KEPT_KEY = "sonvella.betterCopies.kept";
const KEPT_LIMIT = 200;

export function offerKey(offer: BetterCopyOffer): string {
  return `${offer.albumId}:${offer.pairs.map((pair) => pair.drop.id).join(",")}`;
}

export function keptOffers(store: KeyValueStore = storage): string[] {
  const kept = store.getJson<unknown>(KEPT_KEY);
  return Array.isArray(kept) ? kept.filter((key): key is string => typeof key === "string") : [];
}

/** "Keep both": the offer is hidden on every screen; only the newest 200 keys are kept. */
export function keepBoth(offer: BetterCopyOffer, store: KeyValueStore = storage): void {
  const key = offerKey(offer);
  const kept = keptOffers(store).filter((existing) => existing !== key);
  store.setJson(KEPT_KEY, [...kept, key].slice(-KEPT_LIMIT));
}

export function shownOffers(offers: readonly BetterCopyOffer[], store: KeyValueStore = storage): BetterCopyOffer[] {
  const kept = new Set(keptOffers(store));
  return offers.filter((offer) => !kept.has(offerKey(offer)));
}

export const freedBytes = (offer: BetterCopyOffer) => offer.pairs.reduce((sum, pair) => sum + (pair.drop.size ?? 0), 0);

export function offerHeading(offer: BetterCopyOffer): string {
  return offer.pairs.length === 1 ? "A better copy of a song you had" : `Better copies of ${offer.pairs.length} songs you had`;
}

export function offerText(offer: BetterCopyOffer): string {
  return (
    `${offer.title} by ${offer.artist} is here as ${offer.from} and ${offer.to}. Keep the ${offer.to} copies: plays, ` +
    `stars and playlist places move to them, and the ${offer.from} files go (${formatSize(freedBytes(offer))} freed).`
  );
}

export function replacedToast(offer: BetterCopyOffer, answer: { replaced?: number; freedBytes?: number }): string {
  const songs = countLabel(answer.replaced ?? offer.pairs.length, "song");
  return `Kept the ${offer.to} copies of ${songs}. ${formatSize(answer.freedBytes ?? freedBytes(offer))} freed.`;
}
