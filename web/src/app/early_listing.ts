// Opening the page straight on the album listing: the listing is asked for while the sign-in is
// still being checked, instead of after it. The answer only enters the cache under the key the
// library page reads; nothing shows it before the root gate and the page's guards have passed.
import type { QueryClient } from "@tanstack/react-query";
import { albumsQuery } from "../cache/keys";
import { isOwnServer } from "../own/connection";
import type { KeyValueStore } from "../services/storage";
import { albumWallOn, readLibraryView } from "./library_views";

/** The albums query the library page asks first at this address, or null when it asks none. */
export function earlyAlbumsQuery(address: { pathname: string; search: string }, width?: number, store?: KeyValueStore) {
  if (address.pathname !== "/library" && address.pathname !== "/library/") return null;
  const search = new URLSearchParams(address.search);
  const view = readLibraryView(search, store);
  if (view.type !== "albums" || view.list !== null) return null;
  // Where the album wall may take over, the page goes there instead (it needs storage, unknown yet).
  if (search.get("type") === "albums" && view.place === "all" && albumWallOn({ storage: true, own: isOwnServer() }, width, store)) {
    return null;
  }
  // A household member's page starts on every album too, until the household answers.
  return albumsQuery(view.sort, "all", null, view.place, view.genre);
}

/** Starts the listing of `earlyAlbumsQuery`, if any; failures stay in the cache for the page. */
export function prefetchEarlyListing(client: QueryClient, address: { pathname: string; search: string } = window.location): void {
  const query = earlyAlbumsQuery(address);
  if (query) void client.prefetchQuery(query);
}
