// The route table: every route lives under "/", whose element is the root gate. Pages beyond the
// home, library, search, album and artist pages load on demand as chunks of their own.
import { useQuery } from "@tanstack/react-query";
import { meQuery } from "../cache/keys";
import { PageLoading } from "../ui/loading";
import { lazy, type ReactNode } from "react";
import { Navigate, useLocation, useSearchParams, type RouteObject } from "react-router";
import { readFlow, safeNext, stepPath } from "../auth/flow";
import { NotFoundPage } from "../pages/NotFoundPage";
import { SignInPromptPage } from "../pages/SignInPromptPage";
import { DiscoverSearchPage } from "../discover/DiscoverSearchPage";
import { AlbumPage } from "../library/AlbumPage";
import { ArtistPage } from "../library/ArtistPage";
import { HomePage } from "../library/HomePage";
import { LibraryPage } from "../library/LibraryPage";
import { SearchPage } from "../library/SearchPage";
import { AdminGuard, StorageGuard, UserGuard } from "./guards";
import { albumWallOn, libraryAddress, libraryHeadline, libraryTitle, type LibraryType } from "./library_views";
import { storage as localStore } from "../services/storage";
import { RootGate } from "./RootGate";
import { RouteError } from "./RouteError";
import { useSession } from "./session";

const SettingsPage = lazy(() => import("../settings/SettingsPage"));
const SettingsSubpage = lazy(() => import("../settings/SettingsSubpage"));
const UpdatesPage = lazy(() => import("../settings/UpdatesPage"));
const ConnectScreen = lazy(() => import("../settings/ConnectScreen"));
const HouseholdJoinPage = lazy(() => import("../settings/HouseholdJoinPage"));
const TvSignInPage = lazy(() => import("../settings/TvSignInPage"));
const AdminPage = lazy(() => import("../admin/AdminPage"));
const ListeningPage = lazy(() => import("../listening/ListeningPage"));
const RadioPage = lazy(() => import("../radio/RadioPage"));
const AssistantMixPage = lazy(() => import("../radio/AssistantMixPage"));
const DiscoverAlbumPage = lazy(() => import("../discover/DiscoverAlbumPage"));
const DiscoverArtistPage = lazy(() => import("../discover/DiscoverArtistPage"));
const DiscoverForYouPage = lazy(() => import("../discover/DiscoverForYouPage"));
const AlbumEditPage = lazy(() => import("../edit/AlbumEditPage"));
const CleanUpPage = lazy(() => import("../edit/CleanUpPage"));
const MatchedAlbumsPage = lazy(() => import("../edit/MatchedAlbumsPage"));
const PlaylistPage = lazy(() => import("../playlists/PlaylistPage"));
const SmartPlaylistEditorPage = lazy(() => import("../playlists/SmartPlaylistEditorPage"));
const SyncPage = lazy(() => import("../sync/SyncPage"));
const UploadPage = lazy(() => import("../uploads/UploadPage"));
const RipPage = lazy(() => import("../ripper/RipPage"));
const ConvertPage = lazy(() => import("../convert/ConvertPage"));
const FreeConverterPage = lazy(() => import("../convert/FreeConverterPage"));
const WallPage = lazy(() => import("../wall/WallPage"));

function HomeRoute() {
  const { visitor } = useSession();
  if (visitor) return <Navigate to="/search" replace />;
  return (
    <StorageGuard title="Home">
      <HomeStart />
    </StorageGuard>
  );
}

/** "/" opens the album wall once per visit when the user chose it as the start; else the home page. */
function HomeStart() {
  const { storage: hasStorage, own } = useSession();
  const location = useLocation();
  const firstPage = location.key === "default";
  if (firstPage && albumWallOn({ storage: hasStorage, own }) && localStore.get("sonvella.start") === "wall") {
    return <Navigate to="/wall" replace />;
  }
  return <HomePage />;
}

function HomeAlias() {
  const { visitor } = useSession();
  if (visitor) return <SignInPromptPage title="Home" />;
  return <Navigate to="/" replace />;
}

function LibraryRoute() {
  const [search] = useSearchParams();
  const { storage, visitor } = useSession();
  const title = libraryTitle(search);
  const onList = search.get("list") !== null;
  if (visitor) return <SignInPromptPage title={title} headline={libraryHeadline(search)} />;
  if (!storage && !onList) {
    return (
      <StorageGuard title={title}>
        <></>
      </StorageGuard>
    );
  }
  return <LibraryPage />;
}

function SearchRoute() {
  const { storage } = useSession();
  if (storage) return <SearchPage />;
  return <DiscoverSearchPage />;
}

/** "/convert": the library conversion for a user with a Kestle of Sonvella's own service, else the converter of files. */
function ConvertRoute() {
  const { storage, own } = useSession();
  // Until the account is known, neither converter: a Kestle user would see the wrong one flash by.
  if (useQuery(meQuery()).isPending) return <PageLoading />;
  if (!storage || own) return <FreeConverterPage />;
  return <ConvertPage />;
}

/** The wall is for a user with storage in Sonvella's own Kestle: on an own server it is not a page at all. */
function WallRoute() {
  const { own } = useSession();
  return own ? <NotFoundPage /> : <WallPage />;
}

/** "/albums", "/artists", "/playlists": the library with that type, keeping a valid sort. */
function LibraryTypeRedirect({ type }: { type: LibraryType }) {
  const [search] = useSearchParams();
  return <Navigate to={libraryAddress(type, search.get("sort"))} replace />;
}

/** Signed in on "/signin", "/signup" or "/join": the next onboarding step, else "next", else "/". */
function SignedInRedirect() {
  const [search] = useSearchParams();
  const flow = readFlow();
  const pending = flow?.steps.find((step) => step !== "account");
  const to = pending ? stepPath(pending) : safeNext(search.get("next")) ?? "/";
  return <Navigate to={to} replace />;
}

const library = (element: ReactNode) => <StorageGuard title="Library">{element}</StorageGuard>;

export const frameRoutes: RouteObject[] = [
  { index: true, element: <HomeRoute /> },
  { path: "home", element: <HomeAlias /> },
  { path: "library", element: <LibraryRoute /> },
  // Old or mistyped addresses under the library land on the library itself.
  { path: "library/*", element: <Navigate to="/library" replace /> },
  { path: "search", element: <SearchRoute /> },
  ...(["albums", "artists", "playlists"] as const).map((type) => ({
    path: type,
    element: library(<LibraryTypeRedirect type={type} />),
  })),
  { path: "favorites", element: library(<Navigate to="/library?type=songs&fav=1" replace />) },
  { path: "albums/:id", element: library(<AlbumPage />) },
  { path: "albums/:id/edit", element: library(<AlbumEditPage />) },
  { path: "playlists/new-smart", element: library(<SmartPlaylistEditorPage />) },
  { path: "playlists/:id", element: library(<PlaylistPage />) },
  { path: "playlists/:id/rules", element: library(<SmartPlaylistEditorPage />) },
  { path: "artists/:id", element: library(<ArtistPage />) },
  { path: "wall/:id?", element: library(<WallRoute />) },
  { path: "albums/needs-info", element: library(<Navigate to="/clean-up?kind=needs_info" replace />) },
  { path: "clean-up", element: library(<CleanUpPage />) },
  { path: "clean-up/musicbrainz", element: library(<MatchedAlbumsPage />) },
  { path: "clean-up/matched", element: library(<Navigate to="/clean-up/musicbrainz" replace />) },
  { path: "offline", element: library(<Navigate to="/library?type=albums&place=computer" replace />) },
  { path: "listening", element: library(<ListeningPage />) },
  { path: "sync", element: <StorageGuard title="Sync to player"><SyncPage /></StorageGuard> },
  {
    path: "discover",
    element: (
      <UserGuard title="For you" headline="Discover music like what you play">
        <DiscoverForYouPage />
      </UserGuard>
    ),
  },
  { path: "upload", element: <StorageGuard title="Upload"><UploadPage /></StorageGuard> },
  { path: "discover/album/:mbid", element: <DiscoverAlbumPage /> },
  { path: "discover/artist/:mbid", element: <DiscoverArtistPage /> },
  { path: "radio/:kind/:id", element: library(<RadioPage />) },
  { path: "mix/:id", element: library(<AssistantMixPage />) },
  { path: "rip", element: <RipPage /> },
  { path: "convert", element: <ConvertRoute /> },
  { path: "convert/files", element: <FreeConverterPage /> },
  {
    path: "settings",
    element: (
      <UserGuard title="Settings">
        <SettingsPage />
      </UserGuard>
    ),
  },
  {
    path: "settings/:page",
    element: (
      <UserGuard title="Settings">
        <SettingsSubpage />
      </UserGuard>
    ),
  },
  { path: "updates", element: <UpdatesPage /> },
  { path: "connect/:uid", element: <ConnectScreen /> },
  {
    path: "tv",
    element: (
      <UserGuard title="Apple TV">
        <TvSignInPage />
      </UserGuard>
    ),
  },
  { path: "household/join", element: <StorageGuard title="Household"><HouseholdJoinPage /></StorageGuard> },
  {
    path: "admin",
    element: (
      <AdminGuard>
        <AdminPage />
      </AdminGuard>
    ),
  },
  ...["signup", "signin", "join"].map((path) => ({ path, element: <SignedInRedirect /> })),
  { path: "forgot", element: <Navigate to="/" replace /> },
  { path: "*", element: <NotFoundPage /> },
];

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <RootGate />,
    errorElement: <RouteError />,
    // Errors of a page show inside the frame, which stays usable.
    children: [{ errorElement: <RouteError inFrame />, children: frameRoutes }],
  },
];

