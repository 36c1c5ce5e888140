// Discover's sections inside other pages: the "Made for you" shelf and the browse rows of the home
// page, and the MusicBrainz search section of the search page.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { Link } from "react-router";
import { useSession } from "../app/session";
import { discoverBrowseQuery, discoverSearchQuery, playlistQuery, playlistsQuery } from "../cache/keys";
import { CardPlayButton } from "../library/buttons";
import { PlaylistPicture, type PlaylistRecord } from "../library/AlbumCard";
import { outsideLinkProps } from "../services/outside_links";
import { ErrorCard } from "../ui/ErrorCard";
import { DiscoverAlbumCard, useWishlistIds } from "./DiscoverAlbumCard";
import { isLookupsOff, LOOKUPS_OFF } from "./lookups";
import type { DiscoverAlbum } from "./discover";
import { AlbumRow } from "./AlbumRow";
import { originImage } from "./StoreList";
import { madeForYou } from "../radio/made_for_you";
import "./discover.css";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

export function MadeForYouShelf() {
  const client = useQueryClient();
  const playlists = useQuery(playlistsQuery());
  const mixes = madeForYou(playlists.data?.playlists ?? []);
  if (mixes.length === 0) return null;
  return (
    <section className="shelf made-for-you" aria-label="Made for you">
      <header className="section-heading">
        <h2>Made for you</h2>
        <span className="page-note">From what you play, only songs in your library.</span>
        <Link to="/library?type=playlists">See all</Link>
      </header>
      <div className="discover-row">
        {mixes.map((playlist) => (
          <article key={playlist.id} className="album-card playlist-card">
            <div className="cover">
              <Link to={`/playlists/${encodeURIComponent(playlist.id)}`} aria-label={playlist.name}>
                <PlaylistPicture playlist={playlist as PlaylistRecord} />
              </Link>
              {Number(playlist.songCount ?? 1) > 0 && (
                <CardPlayButton
                  source={{ type: "playlist", id: playlist.id }}
                  name={playlist.name}
                  tracks={async () => (await client.fetchQuery(playlistQuery(playlist.id)))?.tracks ?? []}
                />
              )}
            </div>
            <Link className="album-card-name" to={`/playlists/${encodeURIComponent(playlist.id)}`}>
              {playlist.name}
            </Link>
            {playlist.comment && <div className="album-card-artist">{playlist.comment}</div>}
          </article>
        ))}
      </div>
    </section>
  );
}

/** Discover's browse rows (never "for-you"), at most `limit`, with the credit line. */
export function DiscoverBrowseSections({ limit = Infinity, whenEmpty = null }: { limit?: number; whenEmpty?: ReactNode }) {
  const { user } = useSession();
  const browse = useQuery(discoverBrowseQuery(user?.id ?? null));
  const wishlist = useWishlistIds();
  if (browse.isPending) return null;
  if (browse.isError) return <p className="page-note">New releases can't be shown right now. Search still works.</p>;
  const sections: { id: string; title: string; note?: string; albums: DiscoverAlbum[] }[] = (browse.data?.sections ?? [])
    .filter((s: Answer) => s?.id !== "for-you" && Array.isArray(s?.albums) && s.albums.length > 0)
    .slice(0, limit);
  if (sections.length === 0) return <>{whenEmpty}</>;
  return (
    <>
      {sections.map((section, sectionIndex) => (
        <AlbumRow key={section.id} title={section.title} note={section.note} count={section.albums.length}>
          {section.albums.map((album, index) => (
            <DiscoverAlbumCard key={album.mbid} album={album} heart onWishlist={wishlist.has(album.mbid)} eager={sectionIndex === 0 && index < 6} />
          ))}
        </AlbumRow>
      ))}
      <p className="discover-footnote">
        Album data from <a {...outsideLinkProps("https://musicbrainz.org/")}>MusicBrainz</a>.
      </p>
    </>
  );
}

type AlbumKind = "all" | "Album" | "EP" | "Single";

/** The decades the results span, newest first, each as its first year. */
export function decadesOf(albums: readonly DiscoverAlbum[]): number[] {
  const decades = new Set<number>();
  for (const album of albums) if (typeof album.year === "number") decades.add(Math.floor(album.year / 10) * 10);
  return [...decades].sort((a, b) => b - a);
}

/** The MusicBrainz search section for a settled query. */
export function CatalogueSearch({ query, title = "Discover" }: { query: string; title?: string }) {
  const { user } = useSession();
  const search = useQuery(discoverSearchQuery(user?.id ?? null, query));
  const wishlist = useWishlistIds();
  const [kind, setKind] = useState<AlbumKind>("all");
  const [decade, setDecade] = useState<number | null>(null);
  if (!query.trim()) return null;
  const data: Answer = search.data;
  const artists: Answer[] = data?.artists ?? [];
  const albums: DiscoverAlbum[] = data?.albums ?? [];
  const decades = decadesOf(albums);
  const shown = albums.filter(
    (a) => (kind === "all" || a.type === kind) && (decade === null || (typeof a.year === "number" && Math.floor(a.year / 10) * 10 === decade)),
  );
  let body: React.ReactNode;
  if (search.isPending) body = <p className="page-note">Looking on MusicBrainz</p>;
  else if (search.isError)
    body = isLookupsOff(search.error) ? <p className="page-note">{LOOKUPS_OFF}</p> : <ErrorCard error={search.error} onRetry={() => void search.refetch()} />;
  else if (artists.length === 0 && albums.length === 0) body = <p className="page-note">Nothing on MusicBrainz for “{query.trim()}”. Try other words.</p>;
  else
    body = (
      <div className={search.isPlaceholderData ? "is-dimmed" : undefined}>
        {artists.length > 0 && (
          <section aria-label="Artists">
            <h3>Artists</h3>
            <div className="discover-artists">
              {artists.map((artist) => {
                const picture = originImage(artist.imageUrl);
                return (
                  <div key={artist.mbid} className="discover-artist">
                    {picture ? <img src={picture} alt="" loading="lazy" /> : <span className="art-placeholder" />}
                    <Link to={`/discover/artist/${encodeURIComponent(artist.mbid)}`}>{artist.name}</Link>
                    <span className="page-note">{[artist.type, artist.country, artist.disambiguation].filter(Boolean).join(" · ")}</span>
                    {artist.inLibrary?.id && (
                      <Link className="chip" to={`/artists/${encodeURIComponent(artist.inLibrary.id)}`} title="Open it in your library">
                        In your library
                      </Link>
                    )}
                  </div>
                );
              })}
            </div>
          </section>
        )}
        {albums.length > 0 && (
          <section aria-label="Albums">
            <h3>Albums</h3>
            <div className="listing-controls">
              <label>
                Type{" "}
                <select value={kind} onChange={(event) => setKind(event.target.value as AlbumKind)}>
                  <option value="all">All</option>
                  <option value="Album">Albums</option>
                  <option value="EP">EPs</option>
                  <option value="Single">Singles</option>
                </select>
              </label>
              {decades.length > 1 && (
                <label>
                  Decade{" "}
                  <select value={decade ?? ""} onChange={(event) => setDecade(event.target.value ? Number(event.target.value) : null)}>
                    <option value="">Any year</option>
                    {decades.map((d) => (
                      <option key={d} value={d}>
                        {d}s
                      </option>
                    ))}
                  </select>
                </label>
              )}
            </div>
            {shown.length === 0 ? (
              <p className="page-note">No albums of that kind in these results.</p>
            ) : (
              <div className="discover-grid">
                {shown.map((album, index) => (
                  <DiscoverAlbumCard key={album.mbid} album={album} heart onWishlist={wishlist.has(album.mbid)} eager={index < 6} />
                ))}
              </div>
            )}
          </section>
        )}
      </div>
    );
  return (
    <section className="catalogue-search" aria-label={title}>
      <header className="section-heading">
        <h2>{title}</h2>
        <span className="page-note">From MusicBrainz, with where to buy</span>
      </header>
      {body}
    </section>
  );
}
