// The album wall page: the top bar with search and filters, the wall (or shelf) of every album
// once, the zoom and "Surprise me" keys under it, and the open album's stage over it.
import { useQuery } from "@tanstack/react-query";
import { CheckSquare, Dices, PanelLeftClose, PanelLeftOpen, SlidersHorizontal, X, ZoomIn, ZoomOut } from "lucide-react";
import { forwardRef, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { Link, useLocation, useNavigate, useParams, useSearchParams } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { HistoryButtons } from "../app/frame/Layout";
import { setSidebarShown, useSidebarShown } from "../app/frame/bare_pages";
import { useSession } from "../app/session";
import { albumQuery, albumsQuery, genresQuery, householdQuery } from "../cache/keys";
import { useBatchRunner } from "../edit/BatchDialog";
import { EditManyProvider } from "../edit/EditMany";
import { canPick } from "../edit/picking";
import { usePicking } from "../edit/picking_context";
import { LibraryFromSelect, useLibraryFrom } from "../library/library_from";
import { useMenuContext } from "../library/menu_context";
import { albumMenuItems } from "../library/menu_items";
import { useCurrentTrack } from "../player";
import { onShowPlayingAlbum } from "../player/show_playing_album";
import { albumLinkOf } from "../player/source_link";
import { countLabel } from "../services/format";
import { ErrorCard } from "../ui/ErrorCard";
import { EmptyState } from "../ui/blocks";
import { openContextMenu } from "../ui/context_menu";
import { PageLoading } from "../ui/loading";
import { AlbumStage } from "./AlbumStage";
import { AlbumWallSwitch } from "./AlbumWallSwitch";
import { WallView, type CaseMark, type WallHandle, type WallViewProps } from "./WallView";
import { filterWallItems, mergeWallAlbums, wallItem, type ListedAlbum, type WallItem } from "./wall_items";
import "./wall.css";

export const WALL_SORTS = [
  ["recent", "Recently added"],
  ["name", "A to Z"],
  ["artist", "Artist"],
  ["year", "Year"],
  ["genre", "Genre"],
] as const;

const sortOf = (value: string | null) => (WALL_SORTS.some(([key]) => key === value) ? value! : "recent");

/** The address's filters; changing one replaces the history entry. */
function useWallParams() {
  const [search, setSearch] = useSearchParams();
  const set = useCallback((changes: Record<string, string | null>) => {
    setSearch((current) => {
      const next = new URLSearchParams(current);
      for (const [key, value] of Object.entries(changes)) {
        if (value === null || value === "") next.delete(key);
        else next.set(key, value);
      }
      return next;
    }, { replace: true });
  }, [setSearch]);
  return {
    search,
    set,
    q: search.get("q") ?? "",
    sort: sortOf(search.get("sort")),
    genre: search.get("genre"),
    fav: search.get("fav") === "1",
    fresh: search.get("new") === "1",
  };
}

/** The search box writes `q` 250 ms after the last keystroke. */
function WallSearch({ q, placeholder, onSearch }: { q: string; placeholder: string; onSearch: (q: string) => void }) {
  const [text, setText] = useState(q);
  const timer = useRef(0);
  useEffect(() => setText(q), [q]);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  return (
    <input
      className="input wall-search"
      type="search"
      value={text}
      placeholder={placeholder}
      aria-label={placeholder}
      onChange={(event) => {
        const value = event.target.value;
        setText(value);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => onSearch(value), 250);
      }}
    />
  );
}

/** The wall while albums are picked for editing: a click ticks a case instead of opening it, and no menu opens. */
const PickingWall = forwardRef<WallHandle, WallViewProps>(function PickingWall(props, ref) {
  const picking = usePicking();
  const mark = useCallback(
    (item: WallItem): CaseMark | undefined => (!picking.on ? undefined : !canPick(item.album) ? "unpickable" : picking.has(item.id) ? "picked" : "pickable"),
    [picking],
  );
  if (!picking.on) return <WallView ref={ref} {...props} />;
  return <WallView ref={ref} {...props} mark={mark} onOpen={(item) => canPick(item.album) && picking.toggle(item.album)} onMenu={(event) => event.preventDefault()} />;
});

export default function WallPage() {
  useDocumentTitle("Album wall");
  const params = useWallParams();
  const { id: openId } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const context = useMenuContext();
  const sidebarShown = useSidebarShown();
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [opened] = useState(() => Date.now());
  const wall = useRef<WallHandle>(null);

  const { user, storage: hasStorage, own } = useSession();
  const household = useQuery({ ...householdQuery(), enabled: hasStorage && !own });
  const inHousehold = Boolean(household.data?.household);
  // Mine or the household's: remembered per user, the same choice as the album list's.
  const libraryFrom = useLibraryFrom(user, inHousehold);
  const { from } = libraryFrom;
  const [picking, setPicking] = useState(false);
  const runner = useBatchRunner();
  const canPickHere = hasStorage && !own;

  const kestle = useQuery(albumsQuery(params.sort, from, null, "kestle", params.genre));
  const everything = useQuery(albumsQuery(params.sort, from, null, null, params.genre));
  const genres = useQuery(genresQuery(from, null));

  const all = useMemo(() => {
    if (!kestle.data || !everything.data) return null;
    return mergeWallAlbums(kestle.data as ListedAlbum[], everything.data as ListedAlbum[]).map(wallItem);
  }, [kestle.data, everything.data]);
  const shown = useMemo(
    () => (all ? filterWallItems(all, { q: params.q, fav: params.fav, fresh: params.fresh }, opened) : []),
    [all, params.q, params.fav, params.fresh, opened],
  );

  // A local album's Kestle copy stands for it on the wall, also while it plays.
  const kestleCopyOf = useMemo(() => {
    const copies = new Map<string, string>();
    for (const album of (everything.data ?? []) as ListedAlbum[]) {
      if (album.location === "computer" && album.onlineAlbumId) copies.set(album.id, album.onlineAlbumId);
    }
    return copies;
  }, [everything.data]);
  const track = useCurrentTrack();
  const playingId = track?.albumId ? kestleCopyOf.get(track.albumId) ?? track.albumId : null;

  const query = location.search;
  const open = useCallback((item: WallItem) => navigate(`/wall/${encodeURIComponent(item.id)}${query}`, { replace: true }), [navigate, query]);
  const close = () => {
    if ((location.state as { back?: boolean } | null)?.back) navigate(-1);
    else navigate(`/wall${query}`);
  };
  const onMenu = useCallback(
    (event: MouseEvent, item: WallItem) => openContextMenu(event, `More for ${item.name}`, albumMenuItems(item.album, context)),
    [context],
  );

  // The album the address names: flown to once per album.
  const flown = useRef<string | null>(null);
  useEffect(() => {
    if (!openId || flown.current === openId || !all) return;
    flown.current = openId;
    wall.current?.find(openId);
  }, [openId, all]);

  // The player bar's cover asks for the playing album: fly to it and open it, nothing when it is open.
  const showPlaying = useRef(() => {});
  showPlaying.current = () => {
    if (!playingId) {
      if (track) navigate(albumLinkOf(track));
      return;
    }
    if (playingId === openId) return;
    const item = shown.find((entry) => entry.id === playingId);
    if (!item) {
      navigate(`/wall/${encodeURIComponent(playingId)}${query}`);
      return;
    }
    if (openId) navigate(`/wall${query}`, { replace: true });
    flown.current = item.id;
    if (!wall.current?.find(item.id, () => open(item))) open(item);
  };
  useEffect(() => onShowPlayingAlbum(() => showPlaying.current()), []);

  const openItem = shown.find((item) => item.id === openId) ?? null;
  const detail = useQuery({ ...albumQuery(openId ?? ""), enabled: Boolean(openId) && all !== null && !openItem });
  const fetched = detail.data?.album as ListedAlbum | undefined;
  useEffect(() => {
    if (fetched?.location === "computer" && fetched.onlineAlbumId && fetched.id === openId) {
      navigate(`/wall/${encodeURIComponent(fetched.onlineAlbumId)}${query}`, { replace: true });
    }
  }, [fetched, openId, navigate, query]);
  const stageItem = openItem ?? (fetched && fetched.id === openId ? wallItem(fetched) : null);

  const filtered = params.fav || params.fresh || params.genre !== null || params.q !== "";
  const total = all?.length ?? 0;
  const placeholder = shown.length < total ? `Search ${shown.length.toLocaleString("en-US")} of ${countLabel(total, "album")}` : `Search ${countLabel(total, "album")}`;
  const clearFilters = () => params.set({ q: null, genre: null, fav: null, new: null });
  const chips: { label: string; remove: () => void }[] = [
    ...(params.genre ? [{ label: params.genre, remove: () => params.set({ genre: null }) }] : []),
    ...(params.fav ? [{ label: "Favorites", remove: () => params.set({ fav: null }) }] : []),
    ...(params.fresh ? [{ label: "New", remove: () => params.set({ new: null }) }] : []),
  ];
  const genreList = (genres.data ?? []) as { name: string; albumCount?: number }[];
  const surprise = () => {
    const item = shown[Math.floor(Math.random() * shown.length)];
    if (!item) return;
    if (!wall.current?.find(item.id, () => open(item))) open(item);
  };

  const failure = kestle.error ?? everything.error;
  let body;
  if (failure && !all) body = <ErrorCard error={failure} />;
  else if (!all) body = <PageLoading />;
  else if (total === 0) body = <EmptyState title="Nothing on the wall yet" />;
  else if (shown.length === 0) {
    const onlyNew = params.fresh && !params.fav && params.q === "" && params.genre === null;
    body = (
      <EmptyState title={params.q ? `No albums match “${params.q}”` : onlyNew ? "No albums added in the last 30 days" : "No albums here"}>
        {params.q && <Link to={`/search?q=${encodeURIComponent(params.q)}`}>Search everywhere for “{params.q}”</Link>}
        {filtered && (
          <button type="button" className="button" onClick={clearFilters}>
            Clear filters
          </button>
        )}
      </EmptyState>
    );
  } else
    body = (
      <EditManyProvider on={picking} noun="album" items={shown.map((item) => item.album)} runner={runner} onLeave={() => setPicking(false)}>
        <PickingWall ref={wall} albums={shown} playingId={playingId} onOpen={open} onMenu={onMenu} />
      </EditManyProvider>
    );

  return (
    <section className="wall-page">
      {/* The stage is modal over the wall: the wall behind it takes no pointer, key or reader. */}
      <div className="wall-content" inert={stageItem !== null && Boolean(openId)}>
      <header className="wall-bar">
        <button
          type="button"
          className="icon-button"
          aria-label={sidebarShown ? "Hide the sidebar" : "Show the sidebar"}
          title={sidebarShown ? "Hide the sidebar" : "Show the sidebar"}
          onClick={() => setSidebarShown(!sidebarShown)}
        >
          {sidebarShown ? <PanelLeftClose size={18} /> : <PanelLeftOpen size={18} />}
        </button>
        {!sidebarShown && <HistoryButtons />}
        <h2 className="wall-title">Album wall</h2>
        <AlbumWallSwitch visibleLabel="On" />
        <WallSearch q={params.q} placeholder={placeholder} onSearch={(q) => params.set({ q })} />
        <button type="button" className={filtersOpen ? "button is-small is-on" : "button is-small"} aria-expanded={filtersOpen} onClick={() => setFiltersOpen(!filtersOpen)}>
          <SlidersHorizontal size={16} aria-hidden="true" />
          {filtersOpen ? "Hide filters" : "Filters"}
        </button>
        {canPickHere && (
          <button type="button" className={picking ? "button is-small is-on" : "button is-small"} aria-pressed={picking} disabled={shown.length === 0} onClick={() => setPicking(!picking)}>
            <CheckSquare size={16} aria-hidden="true" />
            Select albums to edit
          </button>
        )}
      </header>
      {chips.length > 0 && (
        <div className="wall-chips toolbar">
          {chips.map((chip) => (
            <button key={chip.label} type="button" className="button is-small wall-chip" aria-label={`Remove ${chip.label}`} onClick={chip.remove}>
              {chip.label}
              <X size={14} aria-hidden="true" />
            </button>
          ))}
          {chips.length > 1 && (
            <button type="button" className="link-button" onClick={() => params.set({ genre: null, fav: null, new: null })}>
              Clear all
            </button>
          )}
        </div>
      )}
      {filtersOpen && (
        <div className="wall-filters panel toolbar">
          <button type="button" className={params.fav ? "button is-small is-on" : "button is-small"} aria-pressed={params.fav} onClick={() => params.set({ fav: params.fav ? null : "1" })}>
            Favorites
          </button>
          <button type="button" className={params.fresh ? "button is-small is-on" : "button is-small"} aria-pressed={params.fresh} onClick={() => params.set({ new: params.fresh ? null : "1" })}>
            New
          </button>
          <label className="field-inline">
            <span>Sort</span>
            <select className="select" value={params.sort} onChange={(event) => params.set({ sort: event.target.value === "recent" ? null : event.target.value })}>
              {WALL_SORTS.map(([key, label]) => (
                <option key={key} value={key}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          {(genreList.length > 0 || params.genre) && (
            <label className="field-inline">
              <span>Genre</span>
              <select className="select" value={params.genre ?? ""} onChange={(event) => params.set({ genre: event.target.value || null })}>
                <option value="">All genres</option>
                {params.genre && !genreList.some((genre) => genre.name === params.genre) && <option value={params.genre}>{params.genre}</option>}
                {genreList.map((genre) => (
                  <option key={genre.name} value={genre.name}>
                    {genre.albumCount === undefined ? genre.name : `${genre.name} (${genre.albumCount.toLocaleString("en-US")})`}
                  </option>
                ))}
              </select>
            </label>
          )}
          {inHousehold && (
            <label className="field-inline">
              <span>Show albums</span>
              <LibraryFromSelect choice={libraryFrom.choice} choose={libraryFrom.choose} />
            </label>
          )}
          <button type="button" className="link-button" onClick={clearFilters}>
            Clear filters
          </button>
        </div>
      )}
      <div className="wall-body">{body}</div>
      <footer className="wall-foot toolbar">
        <button type="button" className="icon-button" aria-label="Zoom out" title="Zoom out" onClick={() => wall.current?.zoom(1 / 1.25)}>
          <ZoomOut size={18} />
        </button>
        <button type="button" className="icon-button" aria-label="Zoom in" title="Zoom in" onClick={() => wall.current?.zoom(1.25)}>
          <ZoomIn size={18} />
        </button>
        <button type="button" className="button is-small" disabled={shown.length === 0} onClick={surprise}>
          <Dices size={16} aria-hidden="true" />
          Surprise me
        </button>
        <span className="muted-note">Drag to look around</span>
      </footer>
      </div>
      {openId && stageItem && <AlbumStage key={stageItem.id} album={stageItem} onClose={close} />}
    </section>
  );
}
