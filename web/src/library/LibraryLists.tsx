// The two lists of the library page that come from the catalogue side: the wishlist (albums) and
// the artists the user follows. Their screens live with discover; this is where the page places
// them, with the count line they report.
import type { LibraryList, WishlistShow } from "../app/library_views";
import { FollowingView } from "../discover/FollowingView";
import { WishlistView } from "../discover/WishlistView";

export function LibraryListView({ list, show, onCount }: { list: LibraryList; show: WishlistShow; onCount: (count: number | null) => void }) {
  return list === "wishlist" ? <WishlistView show={show} onCount={onCount} /> : <FollowingView onCount={onCount} />;
}
