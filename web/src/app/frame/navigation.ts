// The frame's navigation: which sections and items a user sees, where each goes, and when each
// is marked active (by its own test of the path and query, not merely by prefix).
import { isWallPath } from "../../player/show_playing_album";

export interface NavItem {
  label: string;
  to: string;
  icon: string;
  active: (path: string, search: URLSearchParams) => boolean;
  focusSearch?: boolean;
}

export interface NavSection {
  title: string;
  items: NavItem[];
}

export interface NavFacts {
  user: boolean;
  storage: boolean;
  own: boolean;
  wallIsAlbumView: boolean;
}

const libraryType = (search: URLSearchParams) => search.get("type") ?? "albums";
const onLibrary = (type: string) => (path: string, search: URLSearchParams) =>
  path === "/library" && libraryType(search) === type && !search.get("list");
const onList = (list: string) => (path: string, search: URLSearchParams) =>
  path === "/library" && search.get("list") === list;

export function navigationSections(facts: NavFacts): NavSection[] {
  const library: NavSection = {
    title: "Library",
    items: [
      {
        label: "Albums",
        to: facts.wallIsAlbumView ? "/wall" : "/library?type=albums",
        icon: "albums",
        // The wall is the albums' other view, except on an own server, where "/wall" is no page at all.
        active: (path, search) => onLibrary("albums")(path, search) || (!facts.own && isWallPath(path)),
      },
      { label: "Artists", to: "/library?type=artists", icon: "artists", active: onLibrary("artists") },
      { label: "Playlists", to: "/library?type=playlists", icon: "playlists", active: onLibrary("playlists") },
      { label: "Songs", to: "/library?type=songs", icon: "songs", active: onLibrary("songs") },
    ],
  };
  const discover: NavSection = {
    title: "Discover",
    items: [
      ...(facts.user ? [{ label: "For you", to: "/discover", icon: "for-you", active: (path: string) => path === "/discover" }] : []),
      {
        label: "Browse",
        to: "/search",
        icon: "browse",
        active: (path) => path === "/search" || path.startsWith("/discover/"),
        focusSearch: true,
      },
      { label: "Wishlist", to: "/library?type=albums&list=wishlist", icon: "wishlist", active: onList("wishlist") },
      { label: "Following", to: "/library?type=artists&list=following", icon: "following", active: onList("following") },
    ],
  };
  const tools: NavSection = {
    title: "Tools",
    items: [
      ...(facts.own ? [] : [{ label: "Upload", to: "/upload", icon: "upload", active: (path: string) => path === "/upload" }]),
      { label: "CD ripper", to: "/rip", icon: "rip", active: (path) => path === "/rip" },
      ...(facts.storage && !facts.own
        ? [{ label: "Clean up", to: "/clean-up", icon: "clean-up", active: (path: string) => path.startsWith("/clean-up") }]
        : []),
      ...(facts.own ? [] : [{ label: "Sync to player", to: "/sync", icon: "sync", active: (path: string) => path === "/sync" }]),
      {
        label: "Convert",
        to: facts.storage && !facts.own ? "/convert" : "/convert/files",
        icon: "convert",
        active: (path) => path.startsWith("/convert"),
      },
    ],
  };
  if (facts.own) return [library, tools];
  return facts.storage ? [library, discover, tools] : [discover, library, tools];
}

/** The bottom bar of small screens. */
export function bottomBarItems(storage: boolean): { label: string; to: string; icon: string }[] {
  return storage
    ? [
        { label: "Home", to: "/", icon: "home" },
        { label: "Library", to: "/library", icon: "albums" },
        { label: "Search", to: "/search", icon: "browse" },
      ]
    : [
        { label: "Discover", to: "/search", icon: "browse" },
        { label: "Wishlist", to: "/library?type=albums&list=wishlist", icon: "wishlist" },
        { label: "Account", to: "/settings", icon: "account" },
      ];
}
