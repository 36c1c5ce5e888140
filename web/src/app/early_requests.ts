// The requests every start waits for, sent by the entry module before the application's script has
// even loaded: the signed-in account, and the album listing when the page opens on it (instead of
// after the start-up and the sign-in check). The answers only enter the cache once the start-up knows
// that no own server stands in for the service; nothing shows the listing before the root gate and
// the page's guards have passed. This module stays small: it runs before the rest of the page loads.
import { api } from "../api/methods";
import type { KeyValueStore } from "../services/storage";
import { albumWallOn, readLibraryView } from "./library_views";

/** The arguments of the albums query the library page asks first at this address. */
export interface EarlyAlbums {
  sort: string;
  place: "all" | "computer" | "kestle";
  genre: string | null;
}

/** What the library page asks first at this address, or null when it asks no albums. */
export function earlyAlbums(address: { pathname: string; search: string }, width?: number, store?: KeyValueStore): EarlyAlbums | null {
  if (address.pathname !== "/library" && address.pathname !== "/library/") return null;
  const search = new URLSearchParams(address.search);
  const view = readLibraryView(search, store);
  if (view.type !== "albums" || view.list !== null) return null;
  // Where the album wall may take over, the page goes there instead (it needs storage, unknown yet;
  // an own server is unknown too, and the answer is dropped then).
  if (search.get("type") === "albums" && view.place === "all" && albumWallOn({ storage: true, own: false }, width, store)) {
    return null;
  }
  // A household member's page starts on every album too, until the household answers.
  return { sort: view.sort, place: view.place, genre: view.genre };
}

let listing: { albums: EarlyAlbums; answer: Promise<unknown> } | null = null;
let account: Promise<unknown> | null = null;

/** Whoever takes an answer handles its failure; one nobody takes must not count as unhandled. */
function quiet(answer: Promise<unknown>): Promise<unknown> {
  answer.catch(() => {});
  return answer;
}

/** Sends the account request and the listing of `earlyAlbums` for the page's address, if any. Call once, first thing. */
export function startEarlyRequests(address: { pathname: string; search: string } = window.location): void {
  account = quiet(api.me());
  const albums = earlyAlbums(address);
  if (albums) listing = { albums, answer: quiet(api.albums(albums.sort, "all", null, albums.place, albums.genre)) };
}

/** The account answer sent by `startEarlyRequests`, once: the caller decides whether it still applies. */
export function takeEarlyAccount(): Promise<unknown> | null {
  const taken = account;
  account = null;
  return taken;
}

/** The listing sent by `startEarlyRequests`, once: the caller decides whether it still applies. */
export function takeEarlyListing(): { albums: EarlyAlbums; answer: Promise<unknown> } | null {
  const taken = listing;
  listing = null;
  return taken;
}
