// The library page's view as it lives in the address (`LibraryView`): reading it from the query
// string with its rules, writing it back in a fixed order, the stored sorts, the old addresses,
// and whether the album wall is on.
import { storage, type KeyValueStore } from "../services/storage";

export type LibraryType = "albums" | "artists" | "playlists" | "songs";
export type LibraryList = "wishlist" | "following";
export type PlaceFilter = "all" | "computer" | "kestle";
export type WishlistShow = "all" | "want" | "got";

export interface LibraryView {
  type: LibraryType;
  sort: string;
  list: LibraryList | null;
  fav: boolean;
  place: PlaceFilter;
  genre: string | null;
  show: WishlistShow;
}

export const LIBRARY_SORTS: Record<LibraryType, string[]> = {
  albums: ["recent", "name", "artist", "year", "genre"],
  songs: ["name", "artist", "album", "genre", "recent"],
  artists: ["name", "recent"],
  playlists: ["recent", "name"],
};

export const SORT_LABELS: Record<LibraryType, Record<string, string>> = {
  albums: { recent: "Recently added", name: "A to Z", artist: "Artist", year: "Year", genre: "Genre" },
  songs: { name: "A to Z", artist: "Artist", album: "Album", genre: "Genre", recent: "Recently added" },
  artists: { name: "A to Z", recent: "Recently added" },
  playlists: { recent: "Recently updated", name: "A to Z" },
};

export const TYPE_LABELS: Record<LibraryType, string> = { albums: "Albums", artists: "Artists", playlists: "Playlists", songs: "Songs" };
export const LIST_TITLES: Record<LibraryList, string> = { wishlist: "Wishlist", following: "Following" };

export function isLibraryType(value: string | null): value is LibraryType {
  return value !== null && Object.prototype.hasOwnProperty.call(LIBRARY_SORTS, value);
}

const validSort = (type: LibraryType, sort: string | null | undefined): sort is string =>
  !!sort && LIBRARY_SORTS[type].includes(sort);

export const sortKey = (type: LibraryType) => `sonvella.librarySort.${type}`;

/** The type's stored sort when valid (albums fall back to the older "sonvella.albumSort"), else its first. */
export function storedSort(type: LibraryType, store: KeyValueStore = storage): string {
  const stored = store.get(sortKey(type));
  if (validSort(type, stored)) return stored;
  if (type === "albums") {
    const older = store.get("sonvella.albumSort");
    if (validSort(type, older)) return older;
  }
  return LIBRARY_SORTS[type][0];
}

/** The view the query string describes, by the read rules of each member. */
export function readLibraryView(search: URLSearchParams, store: KeyValueStore = storage): LibraryView {
  const typeParam = search.get("type");
  const type: LibraryType = isLibraryType(typeParam) ? typeParam : "albums";
  const sortParam = search.get("sort");
  const sort = validSort(type, sortParam) ? sortParam : storedSort(type, store);
  const listParam = search.get("list");
  const list: LibraryList | null =
    (listParam === "wishlist" && type === "albums") || (listParam === "following" && type === "artists") ? listParam : null;
  const filtered = list === null && type !== "playlists";
  const favParam = search.get("fav");
  const fav = filtered && (favParam === "1" || favParam === "true");
  const placeParam = search.get("place");
  const place: PlaceFilter = filtered && (placeParam === "computer" || placeParam === "kestle") ? placeParam : "all";
  const genreParam = search.get("genre")?.trim() ?? "";
  const genre = filtered && genreParam !== "" ? genreParam : null;
  let show: WishlistShow = "all";
  if (list === "wishlist") {
    const showParam = search.get("show");
    if (showParam === "want" || showParam === "got") show = showParam;
    else if (search.get("owned") === "1") show = "got";
  }
  return { type, sort, list, fav, place, genre, show };
}

/** The query string of a view: type, sort, list, show, fav, place, genre, each only when it applies. */
export function writeLibraryView(view: LibraryView): URLSearchParams {
  const params = new URLSearchParams();
  params.set("type", view.type);
  if (validSort(view.type, view.sort)) params.set("sort", view.sort);
  const list =
    (view.list === "wishlist" && view.type === "albums") || (view.list === "following" && view.type === "artists") ? view.list : null;
  if (list) params.set("list", list);
  if (list === "wishlist" && view.show !== "all") params.set("show", view.show);
  const filtered = list === null && view.type !== "playlists";
  if (filtered && view.fav) params.set("fav", "1");
  if (filtered && view.place !== "all") params.set("place", view.place);
  if (filtered && view.genre) params.set("genre", view.genre);
  return params;
}

export function libraryUrl(view: LibraryView): string {
  return `/library?${writeLibraryView(view).toString()}`;
}

/** The view after `changes`; a change of type drops the sort so the new type's stored sort applies. */
export function changeLibraryView(view: LibraryView, changes: Partial<LibraryView>, store: KeyValueStore = storage): LibraryView {
  const next = { ...view, ...changes };
  if (changes.type !== undefined && changes.type !== view.type && changes.sort === undefined) {
    next.sort = storedSort(next.type, store);
  }
  if (!validSort(next.type, next.sort)) next.sort = storedSort(next.type, store);
  return next;
}

/** "/library?type=…", with the sort when it is one of the type's. */
export function libraryAddress(type: LibraryType, sort?: string | null): string {
  const valid = sort && LIBRARY_SORTS[type].includes(sort) ? `&sort=${sort}` : "";
  return `/library?type=${type}${valid}`;
}

/** The library page's title for its query: a list's name, else the type's, else "Library". */
export function libraryTitle(search: URLSearchParams): string {
  const list = search.get("list");
  if (list === "wishlist") return "Wishlist";
  if (list === "following") return "Following";
  const type = search.get("type");
  if (type === null) return "Albums";
  return isLibraryType(type) ? TYPE_LABELS[type] : "Library";
}

/** The sign-in prompt's headline for a list. */
export function libraryHeadline(search: URLSearchParams): string | undefined {
  const list = search.get("list");
  if (list === "wishlist") return "Keep a wishlist of albums to buy";
  if (list === "following") return "Follow the artists you love";
  return undefined;
}

export const ALBUMS_VIEW_KEY = "sonvella.albums-view";

/** The album wall is available to a user with online storage, outside own-server mode, on screens at least 768 px wide. */
export function albumWallAvailable(facts: { storage: boolean; own: boolean }, width = windowWidth()): boolean {
  return facts.storage && !facts.own && width >= 768;
}

/** On when available and "sonvella.albums-view" holds "cases". */
export function albumWallOn(facts: { storage: boolean; own: boolean }, width = windowWidth(), store: KeyValueStore = storage): boolean {
  return albumWallAvailable(facts, width) && store.get(ALBUMS_VIEW_KEY) === "cases";
}

function windowWidth(): number {
  return typeof window === "undefined" ? 0 : window.innerWidth;
}
