// What the discover views compute: type and date lines, prices, the preview tracks the player
// plays, and the day's shuffle number of "For you". Pure, apart from the shuffle's storage.
import type { PlayerTrack } from "../player";
import { storage } from "../services/storage";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface DiscoverAlbum {
  mbid: string;
  title: string;
  artist: string;
  artistMbid?: string | null;
  year?: number | null;
  releaseDate?: string | null;
  type?: string | null;
  secondaryTypes?: string[] | null;
  coverUrl?: string | null;
  inLibrary?: { id: string; owner?: string | null } | null;
  fromPrice?: { amount: number; currency: string } | null;
}

export interface Price {
  source: string;
  amount: number;
  currency: string;
}

const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DAY_MS = 86_400_000;

/**
 * "Released Mar 3" (after the type and a middle dot unless it is an Album) for a full date less
 * than 62 days past and 7 days ahead; otherwise "Live album · 1999", "EP · 2020", "Album · 2001".
 */
export function typeLine(album: Pick<DiscoverAlbum, "releaseDate" | "type" | "secondaryTypes" | "year">, now = new Date()): string {
  const type = album.type || "Album";
  const full = /^(\d{4})-(\d{2})-(\d{2})$/.exec(album.releaseDate ?? "");
  if (full) {
    const date = new Date(Number(full[1]), Number(full[2]) - 1, Number(full[3]));
    const days = (now.getTime() - date.getTime()) / DAY_MS;
    if (days < 62 && days > -7) {
      const released = `Released ${SHORT_MONTHS[date.getMonth()]} ${date.getDate()}`;
      return type === "Album" ? released : `${type} · ${released}`;
    }
  }
  const secondary = album.secondaryTypes?.[0];
  const kind = secondary
    ? type === "EP"
      ? `${secondary} EP`
      : `${secondary} ${type.toLowerCase()}`
    : type;
  const year = album.year ?? (album.releaseDate ? Number(album.releaseDate.slice(0, 4)) || null : null);
  return year ? `${kind} · ${year}` : kind;
}

/** "$9", "$9.50"; "9.5 XYZ" when the web view doesn't know the currency. */
let knownCurrencies: Set<string> | null = null;

function knowsCurrency(code: string): boolean {
  // Any three letters format as a "currency"; only the ones the web view lists count as known.
  const supported = (Intl as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf;
  if (!supported) return true;
  knownCurrencies ??= new Set(supported("currency"));
  return knownCurrencies.has(code.toUpperCase());
}

export function formatPrice(amount: number, currency: string): string {
  const whole = Number.isInteger(amount);
  if (!knowsCurrency(currency)) return `${amount} ${currency}`;
  try {
    return new Intl.NumberFormat("en-US", {
      style: "currency",
      currency,
      minimumFractionDigits: whole ? 0 : 2,
      maximumFractionDigits: whole ? 0 : 2,
    }).format(amount);
  } catch {
    return `${amount} ${currency}`;
  }
}

/** The lowest price, or undefined. */
export function lowestPrice(prices: readonly Price[]): Price | undefined {
  return prices.reduce<Price | undefined>((low, price) => (low === undefined || price.amount < low.amount ? price : low), undefined);
}

/** The tracks of an album that have a preview, as the player's records. */
export function previewTracks(album: DiscoverAlbum, tracks: readonly Answer[], previews: readonly (string | null)[]): PlayerTrack[] {
  const out: PlayerTrack[] = [];
  tracks.forEach((track, index) => {
    const url = previews[index];
    if (!url) return;
    const number = Number(track.number);
    out.push({
      id: `preview:${album.mbid}:${index}`,
      albumId: `preview:${album.mbid}`,
      title: String(track.title ?? ""),
      artist: album.artist,
      albumArtist: album.artist,
      album: album.title,
      trackNo: Number.isFinite(number) && String(track.number ?? "").trim() !== "" ? number : index + 1,
      discNo: track.disc ?? 1,
      year: album.year ?? null,
      duration: 30,
      suffix: "m4a",
      contentType: "audio/mp4",
      badge: "Preview",
      lossless: false,
      hasArt: false,
      canDownload: false,
      preview: { url, mbid: album.mbid, coverUrl: album.coverUrl ?? undefined, artistMbid: album.artistMbid ?? null },
    });
  });
  return out;
}

/** Where the previews start: the track of the given URL, else the first. */
export function previewStart(tracks: readonly PlayerTrack[], url: string | null | undefined): number {
  return Math.max(0, tracks.findIndex((track) => track.preview?.url === url));
}

// ---- The day's shuffle of "For you" ----

export const SHUFFLE_KEY = "discover-shuffle";

export const dayNumber = (now: number = Date.now()) => Math.floor(now / DAY_MS);

/** Today's shuffle number: 0 unless one was stored today as a whole number. */
export function readShuffle(now: number = Date.now(), stored: unknown = storage.getJson(SHUFFLE_KEY)): number {
  const value = stored as { day?: unknown; n?: unknown } | null;
  if (!value || value.day !== dayNumber(now) || !Number.isInteger(value.n)) return 0;
  return value.n as number;
}

/** The next number (1 after 1000), stored with today's day. */
export function nextShuffle(current: number, now: number = Date.now()): number {
  const n = (current % 1000) + 1;
  storage.setJson(SHUFFLE_KEY, { day: dayNumber(now), n });
  return n;
}
