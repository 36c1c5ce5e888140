// Follow, wishlist and got-it changes: each shows in the cached answer at once and is put back,
// with the error toasted, when the service refuses it.
import type { QueryClient, QueryKey } from "@tanstack/react-query";
import { errorText } from "../api/client";
import { discover } from "../api/methods";
import { discoverKey } from "../cache/keys";
import { toast } from "../services/toast";
import type { DiscoverAlbum } from "./discover";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

/** The album as the wishlist and owned lists keep it; absent members are left out. */
export function albumBody(album: DiscoverAlbum): Record<string, unknown> {
  const body: Record<string, unknown> = { title: album.title, artist: album.artist };
  if (album.artistMbid) body.artistMbid = album.artistMbid;
  if (typeof album.year === "number") body.year = album.year;
  if (album.type) body.type = album.type;
  if (Array.isArray(album.secondaryTypes)) body.secondaryTypes = album.secondaryTypes;
  return body;
}

/** Changes the cached answer at once; answers how to put it back. */
function patchCache(client: QueryClient, key: QueryKey, change: (data: Answer) => Answer): () => void {
  const before = client.getQueryData(key);
  if (before !== undefined) client.setQueryData(key, change(before));
  return () => client.setQueryData(key, before);
}

const refetch = (client: QueryClient, user: string | null, ...kinds: string[]) =>
  Promise.all(kinds.map((kind) => client.invalidateQueries({ queryKey: discoverKey(user, kind) })));

export async function setWishlist(client: QueryClient, user: string | null, album: DiscoverAlbum, on: boolean) {
  const putBack = patchCache(client, discoverKey(user, "album", album.mbid), (data) => ({ ...data, onWishlist: on }));
  try {
    await (on ? discover.addToWishlist(album.mbid, albumBody(album)) : discover.removeFromWishlist(album.mbid));
  } catch (error) {
    putBack();
    toast(errorText(error), "error");
  }
  await refetch(client, user, "wishlist");
}

/**
 * Got it on: the album is owned. Got it off: it goes back on the wishlist first and only then
 * leaves the owned list, so a refusal on the way never leaves it on neither list; when the second
 * step fails it is on both (and shows as owned).
 */
export async function setGotIt(client: QueryClient, user: string | null, album: DiscoverAlbum, on: boolean) {
  const putBack = patchCache(client, discoverKey(user, "album", album.mbid), (data) => ({
    ...data,
    owned: on,
    onWishlist: !on,
  }));
  try {
    if (on) {
      await discover.addOwned(album.mbid, albumBody(album));
    } else {
      await discover.addToWishlist(album.mbid, albumBody(album));
      await discover.removeOwned(album.mbid);
    }
  } catch (error) {
    putBack();
    toast(errorText(error), "error");
  }
  await refetch(client, user, "owned", "wishlist");
}

export async function setFollowing(
  client: QueryClient,
  user: string | null,
  artist: { mbid: string; name: string },
  on: boolean,
) {
  const putBack = patchCache(client, discoverKey(user, "artist", artist.mbid), (data) => ({ ...data, following: on }));
  try {
    await (on ? discover.follow(artist.mbid, artist.name) : discover.unfollow(artist.mbid));
  } catch (error) {
    putBack();
    toast(errorText(error), "error");
  }
  await refetch(client, user, "following", "browse");
}
