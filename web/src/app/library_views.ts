// The library's types and their sort orders, as far as the routes need them: old addresses map
// onto "/library?type=…", keeping a sort that is valid for the type, and the page's title.

export type LibraryType = "albums" | "artists" | "playlists" | "songs";

export const LIBRARY_SORTS: Record<LibraryType, string[]> = {
  albums: ["recent", "name", "artist", "year", "genre"],
  songs: ["name", "artist", "album", "genre", "recent"],
  artists: ["name", "recent"],
  playlists: ["recent", "name"],
};

export function isLibraryType(value: string | null): value is LibraryType {
  return value !== null && Object.prototype.hasOwnProperty.call(LIBRARY_SORTS, value);
}

/** "/library?type=…", with the sort when it is one of the type's. */
export function libraryAddress(type: LibraryType, sort?: string | null): string {
  const valid = sort && LIBRARY_SORTS[type].includes(sort) ? `&sort=${sort}` : "";
  return `/library?type=${type}${valid}`;
}

const TYPE_TITLES: Record<LibraryType, string> = { albums: "Albums", artists: "Artists", playlists: "Playlists", songs: "Songs" };

/** The library page's title for its query: a list's name, else the type's, else "Library". */
export function libraryTitle(search: URLSearchParams): string {
  const list = search.get("list");
  if (list === "wishlist") return "Wishlist";
  if (list === "following") return "Following";
  const type = search.get("type");
  if (type === null) return "Albums";
  return isLibraryType(type) ? TYPE_TITLES[type] : "Library";
}

/** The sign-in prompt's headline for a list. */
export function libraryHeadline(search: URLSearchParams): string | undefined {
  const list = search.get("list");
  if (list === "wishlist") return "Keep a wishlist of albums to buy";
  if (list === "following") return "Follow the artists you love";
  return undefined;
}
