// The two lists of the library page that come from the catalogue side: the wishlist (albums) and
// the artists the user follows. Their screens live with discover; this is where the page places
// them, with the count line they report.
import type { LibraryList, WishlistShow } from "../app/library_views";

export function LibraryListView(_props: { list: LibraryList; show: WishlistShow; onCount: (count: number | null) => void }) {
  return null;
}
