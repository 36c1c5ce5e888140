// A catalogue album as a card: cover linking to its discover page, the previews toggle, the
// wishlist heart and "Not interested" where the view asks for them, title, artist, the type line
// and its price or library chip.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { EyeOff, Heart, Loader2, Pause, Play } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router";
import { useSession } from "../app/session";
import { discoverWishlistQuery } from "../cache/keys";
import { getPlayer, usePlayerState } from "../player";
import { setWishlist } from "./changes";
import { formatPrice, typeLine, type DiscoverAlbum } from "./discover";
import { useNeedsAccount } from "./NeedsAccount";
import { toggleAlbumPreviews } from "./previews";
import { originImage } from "./StoreList";

/** The mbids on the signed-in user's wishlist. */
export function useWishlistIds(): Set<string> {
  const { user } = useSession();
  const wishlist = useQuery(discoverWishlistQuery(user?.id ?? null));
  const albums: { mbid: string }[] = wishlist.data?.albums ?? [];
  return new Set(albums.map((album) => album.mbid));
}

function PreviewsToggle({ album }: { album: DiscoverAlbum }) {
  const client = useQueryClient();
  const { user } = useSession();
  const [busy, setBusy] = useState(false);
  const playing = usePlayerState(
    (s) => s.queue.source?.type === "preview" && s.queue.source.id === album.mbid && (s.status === "playing" || s.status === "loading"),
  );
  const label = busy ? "Finding previews" : playing ? `Pause previews of ${album.title}` : `Play previews of ${album.title}`;
  return (
    <button
      type="button"
      className={playing || busy ? "card-play card-corner is-shown" : "card-play card-corner"}
      aria-label={label}
      title={label}
      onClick={async (event) => {
        event.preventDefault();
        getPlayer();
        setBusy(true);
        await toggleAlbumPreviews(client, user?.id ?? null, album);
        setBusy(false);
      }}
    >
      {busy ? <Loader2 size={18} className="spin" aria-hidden="true" /> : playing ? <Pause size={18} aria-hidden="true" /> : <Play size={18} aria-hidden="true" />}
    </button>
  );
}

export function DiscoverAlbumCard({
  album,
  heart = false,
  onWishlist = false,
  onHide,
  line,
  showPrice = true,
  markGot = false,
  eager = false,
}: {
  album: DiscoverAlbum;
  heart?: boolean;
  onWishlist?: boolean;
  onHide?: () => void;
  line?: string;
  showPrice?: boolean;
  markGot?: boolean;
  eager?: boolean;
}) {
  const client = useQueryClient();
  const { user } = useSession();
  const needsAccount = useNeedsAccount();
  const cover = originImage(album.coverUrl);
  const own = Boolean(album.inLibrary && !album.inLibrary.owner);
  const to = `/discover/album/${encodeURIComponent(album.mbid)}`;
  return (
    <article className="discover-card">
      <div className="cover">
        <Link to={to} aria-label={album.title}>
          {cover ? <img src={cover} alt="" loading={eager ? "eager" : "lazy"} /> : <span className="art-placeholder" />}
        </Link>
        <PreviewsToggle album={album} />
        {heart && (
          <button
            type="button"
            className={onWishlist ? "icon-button card-heart is-on" : "icon-button card-heart"}
            aria-pressed={onWishlist}
            aria-label={onWishlist ? `Take ${album.title} off your wishlist` : `Add ${album.title} to your wishlist`}
            onClick={() => (user ? void setWishlist(client, user.id, album, !onWishlist) : needsAccount.ask("wishlist"))}
          >
            <Heart size={16} fill={onWishlist ? "currentColor" : "none"} aria-hidden="true" />
          </button>
        )}
        {needsAccount.dialog}
        {onHide && (
          <button type="button" className="icon-button card-hide" aria-label={`Not interested in ${album.title}`} onClick={onHide}>
            <EyeOff size={16} aria-hidden="true" />
          </button>
        )}
      </div>
      <Link className="card-title" to={to}>
        {album.title}
      </Link>
      {album.artistMbid ? (
        <Link className="card-artist" to={`/discover/artist/${encodeURIComponent(album.artistMbid)}`}>
          {album.artist}
        </Link>
      ) : (
        <span className="card-artist">{album.artist}</span>
      )}
      <span className="card-line">{line ?? typeLine(album)}</span>
      {showPrice && album.fromPrice && !album.inLibrary && (
        <span className="card-price">From {formatPrice(album.fromPrice.amount, album.fromPrice.currency)}</span>
      )}
      {markGot && !own ? (
        <span className="chip got-it-tag">Got it</span>
      ) : (
        album.inLibrary &&
        (album.inLibrary.owner ? (
          <Link className="chip" to={`/albums/${encodeURIComponent(album.inLibrary.id)}`} title={`Shared by ${album.inLibrary.owner}`}>
            From {album.inLibrary.owner}
          </Link>
        ) : (
          <Link className="chip" to={`/albums/${encodeURIComponent(album.inLibrary.id)}`} title="Open it in your library">
            In your library
          </Link>
        ))
      )}
    </article>
  );
}
