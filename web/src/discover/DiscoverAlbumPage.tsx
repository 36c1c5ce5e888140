// An album the user may not have, at /discover/album/:mbid: its tracks with store previews, where
// to get it with prices, the Bandcamp player, and the wishlist and got-it buttons.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, Pause, Play } from "lucide-react";
import { useState } from "react";
import { Link, useParams } from "react-router";
import { isNotFound } from "../api/client";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { discoverAlbumExtrasQuery, discoverAlbumQuery } from "../cache/keys";
import { NotFoundPage } from "../pages/NotFoundPage";
import { getPlayer } from "../player";
import { countLabel, formatClock, discGroups } from "../services/format";
import { bandcampPlayerAddress, outsideLinkProps } from "../services/outside_links";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { setGotIt, setWishlist } from "./changes";
import { useNeedsAccount } from "./NeedsAccount";
import { formatPrice, lowestPrice, typeLine, type DiscoverAlbum, type Price } from "./discover";
import { playPreviews, readPreviewState, usePreviewState } from "./previews";
import { originImage, StoreList, type Store } from "./StoreList";
import { isLookupsOff, LOOKUPS_OFF } from "./lookups";
import "./discover.css";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any


/** Not found, turned off, or an error with a retry: what a discover page shows when its query fails. */
export function DiscoverFailure({ error, what, retry }: { error: unknown; what: string; retry: () => void }) {
  if (isNotFound(error)) return <NotFoundPage what={what} />;
  if (isLookupsOff(error)) return <p className="page-note discover-off">{LOOKUPS_OFF}</p>;
  return <ErrorCard error={error} onRetry={retry} />;
}

function PreviewButton({ url, title, onPlay }: { url: string; title: string; onPlay: () => void }) {
  const state = readPreviewState(usePreviewState(url));
  const label = state.playing ? `Pause preview of ${title}` : `Play preview of ${title}`;
  return (
    <button
      type="button"
      className={state.current ? "preview-button is-current" : "preview-button"}
      aria-label={label}
      title={label}
      onClick={() => (state.current ? getPlayer().toggle() : onPlay())}
      style={{ ["--progress" as string]: String(state.progress) }}
    >
      {state.loading ? <Loader2 size={16} className="spin" aria-hidden="true" /> : state.playing ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
    </button>
  );
}

function WhereToGetIt({ stores, prices, musicBrainzUrl }: { stores: Store[]; prices: Price[]; musicBrainzUrl?: string }) {
  const pageNames = new Set(stores.filter((s) => s.kind === "page").map((s) => s.name.toLowerCase()));
  const beyond = prices.filter((p) => !pageNames.has(p.source.toLowerCase()));
  const low = lowestPrice(prices);
  return (
    <section className="discover-where" aria-label="Where to get it">
      <h2>Where to get it</h2>
      {beyond.length > 0 && low && (
        <p className="discover-prices">
          From {formatPrice(low.amount, low.currency)}
          {prices.length === 1
            ? ` on ${prices[0].source}`
            : prices.map((p) => ` · ${p.source} ${formatPrice(p.amount, p.currency)}`).join("")}
        </p>
      )}
      <StoreList stores={stores} prices={prices} musicBrainzUrl={musicBrainzUrl} />
    </section>
  );
}

function BandcampPlayer({ id, title, artist }: { id: unknown; title: string; artist: string }) {
  const [open, setOpen] = useState(false);
  const dark = document.documentElement.dataset.theme !== "light";
  const address = bandcampPlayerAddress(id, dark);
  if (!address) return null;
  if (!open)
    return (
      <button type="button" className="button" onClick={() => setOpen(true)}>
        Listen on Bandcamp
      </button>
    );
  return (
    <iframe
      className="bandcamp-player"
      src={address}
      title={`Bandcamp player: ${title} by ${artist}`}
      allow="autoplay"
      loading="lazy"
      style={{ border: 0, width: "100%", height: 120 }}
    />
  );
}

export default function DiscoverAlbumPage() {
  const { mbid = "" } = useParams();
  const { user, visitor } = useSession();
  const userId = user?.id ?? null;
  const client = useQueryClient();
  const answer = useQuery(discoverAlbumQuery(userId, mbid));
  const extras = useQuery({ ...discoverAlbumExtrasQuery(userId, mbid), enabled: answer.isSuccess });
  const needsAccount = useNeedsAccount();
  const data: Answer = answer.data;
  const album: DiscoverAlbum | undefined = data?.album;
  useDocumentTitle(album ? `${album.title} by ${album.artist}` : null);

  if (answer.isPending) return <PageLoading />;
  if (answer.isError || !album) return <DiscoverFailure error={answer.error} what="album" retry={() => void answer.refetch()} />;

  const tracks: Answer[] = Array.isArray(data.tracks) ? data.tracks : [];
  const previews: (string | null)[] = extras.data?.previews ?? [];
  const hasPreviews = previews.some(Boolean);
  const prices: Price[] = extras.data?.prices ?? [];
  const stores: Store[] = extras.data?.stores?.length ? extras.data.stores : data.stores ?? [];
  const own = Boolean(album.inLibrary && !album.inLibrary.owner);
  const owned = Boolean(data.owned);
  const onWishlist = Boolean(data.onWishlist);
  const total = tracks.reduce((sum, t) => sum + (Number(t.duration) || 0), 0);
  const meta = [
    ...(data.release?.formats ?? []),
    data.release?.label,
    countLabel(tracks.length, "track"),
    total > 0 ? formatClock(total) : null,
  ].filter(Boolean);
  const discs = discGroups(tracks.map((t: Answer, index) => ({ ...t, discNo: t.disc ?? 1, index })));
  const cover = originImage(album.coverUrl);
  const showWishlist = !owned && !(own && !onWishlist);
  const showGotIt = !visitor && (onWishlist || owned) && !own;

  return (
    <section className="page discover-album-page">
      <header className="discover-head">
        <div className="discover-cover">
          {cover ? <img src={cover} alt="" width={500} height={500} /> : <span className="art-placeholder" />}
          {owned && !own && <span className="got-it-stamp">Got it</span>}
        </div>
        <div>
          <p className="collection-tag">{typeLine(album)}</p>
          <h1 className="page-title">{album.title}</h1>
          <p className="discover-artist">
            {album.artistMbid ? <Link to={`/discover/artist/${encodeURIComponent(album.artistMbid)}`}>{album.artist}</Link> : album.artist}
          </p>
          <p className="page-note">{meta.join(" · ")}</p>
          <div className="collection-actions">
            {album.inLibrary?.id && (
              <Link className="button" to={`/albums/${encodeURIComponent(album.inLibrary.id)}`}>
                Open in your library
              </Link>
            )}
            {showWishlist && (
              <button
                type="button"
                className={onWishlist ? "button is-on" : "button"}
                aria-pressed={onWishlist}
                title={onWishlist ? "Remove from wishlist" : "Keep it on your wishlist, for later"}
                onClick={() => (visitor ? needsAccount.ask("wishlist") : void setWishlist(client, userId, album, !onWishlist))}
              >
                {onWishlist ? "On wishlist" : "Wishlist"}
              </button>
            )}
            {showGotIt && (
              <button
                type="button"
                className={owned ? "button is-on" : "button"}
                aria-pressed={owned}
                title={owned ? "Move back to Want it" : "You have it now: it moves to Got it on your wishlist"}
                onClick={() => void setGotIt(client, userId, album, !owned)}
              >
                Got it
              </button>
            )}
            {album.inLibrary?.owner && <span className="owner-chip" title={`Shared by ${album.inLibrary.owner}`}>From {album.inLibrary.owner}</span>}
          </div>
        </div>
      </header>
      {needsAccount.dialog}
      <WhereToGetIt stores={stores} prices={prices} musicBrainzUrl={data.musicBrainzUrl} />
      {extras.data?.bandcampAlbumId && <BandcampPlayer id={extras.data.bandcampAlbumId} title={album.title} artist={album.artist} />}
      <section className="discover-tracks" aria-label="Tracks">
        <h2>Tracks</h2>
        {extras.isPending && <p className="page-note">Looking for previews</p>}
        {hasPreviews && <p className="page-note">30-second previews from Apple</p>}
        {discs.map((disc) => (
          <div key={disc.disc}>
            {discs.length > 1 && <h3>Disc {disc.disc}</h3>}
            <ol className="discover-track-list">
              {disc.songs.map((track: Answer) => {
                const index: number = track.index;
                const url = previews[index];
                return (
                  <li key={`${track.disc}-${track.number}-${index}`}>
                    {url ? (
                      <PreviewButton url={url} title={track.title} onPlay={() => playPreviews(album, tracks, previews, url)} />
                    ) : (
                      <span className="preview-space" />
                    )}
                    <span className="track-number">{track.number}</span>
                    <span className="track-title">{track.title}</span>
                    <span className="track-time">{track.duration ? formatClock(track.duration) : ""}</span>
                  </li>
                );
              })}
            </ol>
          </div>
        ))}
      </section>
      <DiscoverFootnote />
    </section>
  );
}

export function DiscoverFootnote() {
  return (
    <p className="discover-footnote">
      Album data from <a {...outsideLinkProps("https://musicbrainz.org/")}>MusicBrainz</a>, cover art from the{" "}
      <a {...outsideLinkProps("https://coverartarchive.org/")}>Cover Art Archive</a>.
    </p>
  );
}
