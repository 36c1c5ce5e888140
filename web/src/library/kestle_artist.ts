// The Kestle's id for an artist that a menu or page holds by its id here: radio and players only
// know the Kestle's artists. Answers null when the Kestle has no such artist.
import type { QueryClient } from "@tanstack/react-query";
import { albumQuery, artistQuery } from "../cache/keys";
import { linkedServiceAlbumId, serviceArtistId } from "./artist_info";

type ArtistAlbums = { location?: string | null; artistId?: unknown; onlineAlbumId?: unknown }[];

/** An id of an artist on this computer ("loc" and 24 hexadecimal digits); the Kestle never saw it. */
export const isLocalArtistId = (id: string) => /^loc.[0-9a-f]{24}$/i.test(id);

/**
 * Whether an artist of a listing can have a Kestle id at all: a Kestle artist has its own; one here
 * has none when the listing says it is only on this computer (no Kestle artist of its name).
 */
export const mayHaveKestleArtist = (artist: { id: string; place?: string | null }) => !isLocalArtistId(artist.id) || artist.place !== "computer";

/** The artist's Kestle id, read from its merged page and, when needed, from a linked album's record. */
export async function kestleArtistId(client: QueryClient, artist: { id: string }): Promise<string | null> {
  if (!isLocalArtistId(artist.id)) return artist.id;
  const detail = (await client.fetchQuery(artistQuery(artist.id))) as { artist?: { id: string; place?: string }; albums?: ArtistAlbums } | undefined;
  const record = detail?.artist;
  const albums = detail?.albums ?? [];
  if (!record) return null;
  const direct = serviceArtistId(record, albums);
  if (direct !== null) return direct;
  const linked = linkedServiceAlbumId(record, albums);
  if (linked === null) return null;
  const album = (await client.fetchQuery(albumQuery(linked))) as { album?: { artistId?: unknown } } | undefined;
  return typeof album?.album?.artistId === "string" && album.album.artistId !== "" ? album.album.artistId : null;
}
