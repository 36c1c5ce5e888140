// The application frame: sidebar (wide screens) or top and bottom bars (small ones), the search
// box, the storage meter, the account menu, the e-mail banner, and the page in the middle.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useEffect } from "react";
import { Link, NavLink, Outlet, ScrollRestoration, useLocation, useNavigate } from "react-router";
import { authStatusQuery, meQuery } from "../../cache/keys";
import { followNativeChanges } from "../../cache/invalidation";
import { PageLoading } from "../../ui/loading";
import { useFollowHistory, useHistoryButtons, useHistoryKeys } from "../history_navigation";
import { useSession } from "../session";
import { reportUser } from "../usage_reports";
import { signInAddress } from "../../pages/SignInPromptPage";
import { AccountMenu } from "./AccountMenu";
import { ConfirmEmailBanner } from "./ConfirmEmailBanner";
import { Icon } from "./icons";
import { bottomBarItems, navigationSections } from "./navigation";
import { SearchBox } from "./SearchBox";
import { askForSearchFocus } from "./search_focus";
import { StorageMeter } from "./StorageMeter";
import { getPlayer, usePlayerState } from "../../player/index";
import { currentItem } from "../../player/queue";
import { eqStore } from "../../eq/eq_store";
import { ContextMenuHost } from "../../ui/ContextMenuHost";
import { AddToPlaylistHost } from "../../playlists/AddToPlaylistDialog";
import { EditDialogHosts } from "../../edit/EditDialogHosts";
import { SyncHost, SyncSidebarLines } from "../../sync/SyncFrame";
import { UploadsAtWorkDot, UploadsAtWorkMark } from "../../uploads/activity";
import { OnlineHost, OnlineSidebarLine } from "../../online/OnlineScreens";
import { albumWallOn } from "../library_views";
import { hidesSidebar, useSidebarShown } from "./bare_pages";
import { WhatsNewPopup } from "../../settings/WhatsNewPopup";
import { ShortcutsHost } from "./ShortcutsDialog";
import { useFocusOnPageChange } from "../page_focus";
import { focusPageStart } from "../../ui/focus";

// The player bar shows only once something plays: it loads then, keeping it out of the script
// every start waits for.
const PlayerBar = lazy(() => import("../../player/PlayerBar").then((module) => ({ default: module.PlayerBar })));
const RipperHost = lazy(() => import("../../ripper/RipperHost"));

export function HistoryButtons() {
  const navigate = useNavigate();
  const { canGoBack, canGoForward, backLabel, forwardLabel } = useHistoryButtons();
  return (
    <div className="history-buttons">
      <button type="button" className="icon-button" title={backLabel} aria-label="Back" disabled={!canGoBack} onClick={() => navigate(-1)}>
        <Icon name="back" />
      </button>
      <button
        type="button"
        className="icon-button"
        title={forwardLabel}
        aria-label="Forward"
        disabled={!canGoForward}
        onClick={() => navigate(1)}
      >
        <Icon name="forward" />
      </button>
    </div>
  );
}

function Logo() {
  return (
    <Link to="/" className="logo" aria-label="Sonvella home">
      <span className="logo-mark" aria-hidden="true" />
      <span className="logo-text">Sonvella</span>
    </Link>
  );
}

/** Per signed-in user: live cache updates from the program, history keys, usage reports. */
function useFrameStart(userId: string | null) {
  const client = useQueryClient();
  useHistoryKeys();
  useFollowHistory();
  useEffect(() => {
    if (userId === null) return;
    return followNativeChanges(client);
  }, [client, userId]);
}

export function Layout() {
  const location = useLocation();
  const search = new URLSearchParams(location.search);
  const { user, storage, own, visitor } = useSession();
  const { data: status } = useQuery({ ...authStatusQuery(), enabled: visitor });
  useFrameStart(user?.id ?? null);
  useEffect(() => reportUser(user), [user]);
  // The player's queue belongs to one user; the equaliser is offered to administrators only.
  // Only once the account is known: a user still loading isn't a visitor.
  const { isSuccess: accountKnown } = useQuery(meQuery());
  useEffect(() => {
    if (!accountKnown) return;
    getPlayer().forUser(user?.id ?? "visitor");
    eqStore.setAllowed(user?.isAdmin === true);
  }, [accountKnown, user?.id, user?.isAdmin]);
  const playing = usePlayerState((state) => !!currentItem(state.queue));
  const sidebarShown = useSidebarShown();
  const bare = hidesSidebar(location.pathname) && !sidebarShown;

  const sections = navigationSections({
    user: !visitor,
    storage,
    own,
    wallIsAlbumView: albumWallOn({ storage, own }),
  });
  const signIn = signInAddress(location.pathname + location.search);
  useFocusOnPageChange(location.pathname);

  return (
    <div className={["frame-layout", playing && "has-player", bare && "is-bare"].filter(Boolean).join(" ")}>
      {/* The first Tab of every page: past the sidebar's links to the page itself. */}
      <a
        href="#main"
        className="skip-link"
        onClick={(event) => {
          event.preventDefault();
          focusPageStart();
        }}
      >
        Skip to content
      </a>
      <aside className="sidebar" aria-label="Navigation">
        <div className="sidebar-top">
          <HistoryButtons />
          <Logo />
        </div>
        <Link to={storage ? "/" : "/home"} className="nav-item">
          <Icon name="home" />
          <span>Home</span>
        </Link>
        <SearchBox own={own} storage={storage} visitor={visitor} />
        <nav className="nav">
          {sections.map((section) => (
            <div className="nav-section" key={section.title}>
              <h3 className="nav-section-title">{section.title}</h3>
              {section.items.map((item) => (
                <NavLink
                  key={item.label}
                  to={item.to}
                  className={() => (item.active(location.pathname, search) ? "nav-item is-active" : "nav-item")}
                  aria-current={item.active(location.pathname, search) ? "page" : undefined}
                  onClick={() => {
                    if (item.focusSearch) askForSearchFocus();
                  }}
                >
                  <Icon name={item.icon} />
                  <span>{item.label}</span>
                  {item.to === "/upload" && <UploadsAtWorkMark />}
                </NavLink>
              )).flatMap((link, index) => {
                const to = section.items[index].to;
                if (to === "/sync") return [link, <SyncSidebarLines key="sync-lines" />];
                return [link];
              })}
            </div>
          ))}
        </nav>
        <div className="sidebar-bottom">
          {user && storage && !own && typeof user.quotaBytes === "number" && (
            <StorageMeter usedBytes={user.usedBytes ?? 0} quotaBytes={user.quotaBytes} />
          )}
          <OnlineSidebarLine />
          {user ? (
            <AccountMenu user={user} own={own} />
          ) : (
            <div className="visitor-links">
              {status?.freeAccounts && (
                <Link className="button is-primary" to="/join">
                  Create a free account
                </Link>
              )}
              <Link className="button" to={signIn}>
                Sign in
              </Link>
            </div>
          )}
        </div>
      </aside>

      <header className="top-bar">
        <HistoryButtons />
        <Logo />
        <div className="top-bar-actions">
          {storage && !own && (
            <Link to="/upload" className="icon-button is-marked" title="Upload">
              <Icon name="upload" />
              <UploadsAtWorkDot />
            </Link>
          )}
          {storage && (
            <Link to="/settings" className="icon-button" title="Settings">
              <Icon name="settings" />
            </Link>
          )}
          {visitor && (
            <Link className="button is-small" to={signIn}>
              Sign in
            </Link>
          )}
        </div>
      </header>

      <main className="main" id="main">
        {user?.emailConfirmed === false && <ConfirmEmailBanner user={user} storage={storage} />}
        <Suspense fallback={<PageLoading />}>
          <Outlet />
        </Suspense>
        <Suspense fallback={null}>
          <RipperHost />
        </Suspense>
      </main>

      <nav className="bottom-bar" aria-label="Sections">
        {bottomBarItems(storage).map((item) => (
          <Link key={item.label} to={item.to} className="bottom-bar-item">
            <Icon name={item.icon} />
            <span>{item.label}</span>
          </Link>
        ))}
      </nav>

      {playing && (
        <Suspense fallback={null}>
          <PlayerBar />
        </Suspense>
      )}
      <ScrollRestoration />
      <ContextMenuHost />
      <AddToPlaylistHost />
      <EditDialogHosts />
      <SyncHost />
      <OnlineHost />
      <ShortcutsHost />
      {user && <WhatsNewPopup />}
    </div>
  );
}
