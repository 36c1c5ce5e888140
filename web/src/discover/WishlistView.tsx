// The library's wishlist list: albums the user wants ("Want it") and has got ("Got it").
import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { Link } from "react-router";
import { useSession } from "../app/session";
import { discoverOwnedQuery, discoverWishlistQuery } from "../cache/keys";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { DiscoverAlbumCard } from "./DiscoverAlbumCard";
import { wishlistAlbums, type ListedAlbum, type WishlistShow } from "./news";
import "./discover.css";

/** The wishlist's albums for the library page's "Show albums" choice; reports the count shown. */
export function WishlistView({ show, onCount }: { show: WishlistShow; onCount: (count: number | null) => void }) {
  const { user } = useSession();
  const userId = user?.id ?? null;
  const wishlist = useQuery({ ...discoverWishlistQuery(userId), enabled: userId !== null && show !== "got" });
  const owned = useQuery(discoverOwnedQuery(userId));
  const wanted: ListedAlbum[] = wishlist.data?.albums ?? [];
  const got: ListedAlbum[] = owned.data?.albums ?? [];
  const failed = (show !== "got" && wishlist.isError) || owned.isError;
  const loading = (show !== "got" && wishlist.isPending) || owned.isPending;
  const listed = wishlistAlbums(show, wanted, got);
  const count = loading || failed ? null : listed.length;
  useEffect(() => onCount(count), [count, onCount]);

  let body: React.ReactNode;
  if (failed)
    body = (
      <ErrorCard
        error={wishlist.error ?? owned.error}
        onRetry={() => {
          void wishlist.refetch();
          void owned.refetch();
        }}
      />
    );
  else if (loading) body = <PageLoading />;
  else if (listed.length === 0) {
    if (show === "got")
      body = (
        <div className="empty-state">
          <h2>Nothing here yet</h2>
          <p>Albums on your wishlist come here when you mark them Got it, upload them or rip them.</p>
        </div>
      );
    else if (show === "want" && got.length > 0)
      body = (
        <div className="empty-state">
          <h2>You got everything</h2>
          <p>Every album on your wishlist is under Got it.</p>
        </div>
      );
    else
      body = (
        <div className="empty-state">
          <h2>Your wishlist is empty</h2>
          <p>
            Use Wishlist on an album in <Link to="/search">Discover</Link> to keep it here for later.
          </p>
        </div>
      );
  } else
    body = (
      <div className="discover-grid">
        {listed.map(({ album, owned: isOwned }, index) => (
          <DiscoverAlbumCard
            key={album.mbid}
            album={album}
            showPrice={show !== "got"}
            markGot={show === "all" && isOwned}
            eager={index < 6}
          />
        ))}
      </div>
    );

  return (
    <section className="wishlist-view" aria-label="Wishlist">
      {body}
    </section>
  );
}
