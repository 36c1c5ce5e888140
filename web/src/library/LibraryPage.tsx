// The library page: albums, artists, playlists and songs from this computer and the Kestle
// together, each with its sort, place, genre, favourites and household filters and a quick text
// filter. The view lives in the address, so every view can be linked, reloaded and stepped back to.
import { Music } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { lazy, memo, Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Link, Navigate, useSearchParams } from "react-router";
import { artUrl } from "../api/media";
import { useDocumentTitle } from "../app/document_title";
import {
  albumWallAvailable,
  albumWallOn,
  changeLibraryView,
  LIBRARY_SORTS,
  LIST_TITLES,
  readLibraryView,
  sortKey,
  SORT_LABELS,
  TYPE_LABELS,
  writeLibraryView,
  type LibraryType,
  type LibraryView,
  type PlaceFilter,
} from "../app/library_views";
import { useSession } from "../app/session";
import { albumsQuery, artistsQuery, genresQuery, householdQuery, playlistsQuery } from "../cache/keys";
import { countLabel, matchWords } from "../services/format";
import { storage } from "../services/storage";
import { EmptyState, SelectField } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { openContextMenu } from "../ui/context_menu";
import { PageLoading } from "../ui/loading";
import { useRowsInView } from "../ui/rows_in_view";
import { PlaylistCard, type AlbumRecord, type PlaylistRecord } from "./AlbumCard";
import { VirtualAlbumGrid } from "./AlbumGrid";
import { LocalChip, OwnerChip, PLACE_FILTERS } from "./chips";
import { useAddFolder, useScrolledPast, useSettled } from "./hooks";
import { LibraryFromSelect, useLibraryFrom } from "./library_from";
import { LocalLibraryNotice } from "./LocalLibraryNotice";
import { ScanProgress, useLibraryScan } from "./scan_progress";
import { useMenuContext } from "./menu_context";
import { AddToKestleButton } from "../online/OnlineScreens";
import { artistMenuItems } from "./menu_items";
import { EditManyProvider, SelectToggle } from "../edit/EditMany";
import { PickBox } from "../edit/picking_context";
import { NeedsAttentionLink } from "../edit/NeedsAttentionLink";
import { useBatchRunner } from "../edit/BatchDialog";
import { WindowedSongList } from "./SongRow";
import { loadedRunAround, useSongPages } from "./song_pages";
import { getPlayer } from "../player";
import { NewPlaylistButton } from "./NewPlaylist";
import { AlbumWallSwitch } from "../wall/AlbumWallSwitch";

// The wishlist and following lists come from the catalogue side: they load when first shown,
// keeping them out of the script every start waits for.
const LibraryListView = lazy(() => import("./LibraryLists").then((module) => ({ default: module.LibraryListView })));

const NOUNS: Record<LibraryType, string> = { albums: "album", artists: "artist", playlists: "playlist", songs: "song" };
const TYPES: LibraryType[] = ["albums", "artists", "playlists", "songs"];

interface ArtistRecord {
  id: string;
  name: string;
  albumCount?: number;
  artAlbumId?: string | null;
  artVersion?: number;
  owner?: { id: string; name: string } | null;
  place?: string;
  starred?: boolean;
}

export function useLibraryView() {
  const [search, setSearch] = useSearchParams();
  const view = readLibraryView(search);
  const update = (changes: Partial<LibraryView>, push = false) => {
    const next = changeLibraryView(view, changes);
    // At once: the next change merges into this one, not into the view before it.
    setSearch(writeLibraryView(next), { replace: !push, flushSync: true });
  };
  return { view, update, search };
}

export function LibraryPage() {
  const { view, update, search } = useLibraryView();
  const { user, storage: hasStorage, own } = useSession();
  const [texts, setTexts] = useState<Partial<Record<LibraryType, string>>>({});
  const [listCount, setListCount] = useState<number | null>(null);
  const [count, setCount] = useState<number | null>(null);
  const title = view.list ? LIST_TITLES[view.list] : TYPE_LABELS[view.type];
  useDocumentTitle(title);

  const household = useQuery({ ...householdQuery(), enabled: hasStorage && !own });
  const inHousehold = Boolean(household.data?.household);
  const libraryFrom = useLibraryFrom(user, inHousehold);
  const { from } = libraryFrom;

  const text = texts[view.type] ?? "";
  const settledText = useSettled(text, 250);
  const filtered = view.list === null && view.type !== "playlists";
  // The bar gets its line once the page has scrolled past the header.
  const header = useScrolledPast();
  // Picking many albums or songs to edit together; leaving the type leaves the mode.
  const [picking, setPicking] = useState(false);
  const runner = useBatchRunner();
  const canPickHere = view.list === null && (view.type === "albums" || view.type === "songs");
  useEffect(() => setPicking(false), [view.type, view.list]);

  // 1. With the wall on, an explicit albums view with no list and every place goes to the wall.
  if (
    albumWallOn({ storage: hasStorage, own }) &&
    search.get("type") === "albums" &&
    view.list === null &&
    view.place === "all"
  ) {
    return <Navigate to="/wall" replace />;
  }

  const shownCount = view.list ? listCount : count;

  return (
    <section className="page library-page">
      <LocalLibraryNotice />
      <header className="page-header">
        <div>
          <h2 className="page-title">{title}</h2>
          <p className="page-count" aria-live="polite">
            {shownCount !== null ? countLabel(shownCount, NOUNS[view.type]) : ""}
          </p>
          {view.list === null && view.type !== "playlists" && <ScanProgress />}
        </div>
        <div className="page-actions">
          {view.type === "albums" && view.list === null && <NeedsAttentionLink />}
          {view.type === "albums" && view.list === null && albumWallAvailable({ storage: hasStorage, own }) && <AlbumWallSwitch visibleLabel="Album wall" />}
          {canPickHere && !own && <SelectToggle on={picking} onChange={setPicking} />}
          {view.place === "computer" && (
            <AddToKestleButton selection={{ all: true }} name="everything on this computer" label="Add to Kestle…" />
          )}
          {view.type === "playlists" && <NewPlaylistButton />}
          {filtered && !own && (
            <label className="field-inline">
              <span className="visually-hidden">Where the {view.type} are</span>
              <SelectField
                aria-label={`Where the ${view.type} are`}
                value={view.place}
                onChange={(event) => update({ place: event.target.value as PlaceFilter })}
              >
                {PLACE_FILTERS.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </SelectField>
            </label>
          )}
        </div>
      </header>

      <div ref={header.marker} aria-hidden="true" />
      <div className={header.past ? "library-bar is-stuck" : "library-bar"}>
        <SelectField
          className="narrow-only"
          aria-label="Show"
          value={view.type}
          onChange={(event) => update({ type: event.target.value as LibraryType, list: null }, true)}
        >
          {TYPES.map((type) => (
            <option key={type} value={type}>
              {TYPE_LABELS[type]}
            </option>
          ))}
        </SelectField>
        {filtered && (
          <button
            type="button"
            className={view.fav ? "button is-small is-on" : "button is-small"}
            aria-pressed={view.fav}
            onClick={() => update({ fav: !view.fav })}
          >
            Favorites
          </button>
        )}
        {view.list === "wishlist" && (
          <SelectField aria-label="Show albums" value={view.show} onChange={(event) => update({ show: event.target.value as LibraryView["show"] })}>
            <option value="all">All</option>
            <option value="want">Want it</option>
            <option value="got">Got it</option>
          </SelectField>
        )}
        {view.type === "artists" && !own && (
          <button
            type="button"
            className={view.list === "following" ? "button is-small is-on" : "button is-small"}
            aria-pressed={view.list === "following"}
            onClick={() => update({ list: view.list === "following" ? null : "following", fav: false }, true)}
          >
            Following
          </button>
        )}
        {inHousehold && filtered && (
          <LibraryFromSelect aria-label={`Show ${view.type}`} choice={libraryFrom.choice} choose={libraryFrom.choose} />
        )}
        {view.list === null && (view.type === "albums" || view.type === "songs") && (
          <input
            className="input library-filter"
            type="search"
            aria-label={view.type === "albums" ? "Search albums" : "Search songs"}
            placeholder={view.type === "albums" ? "Search albums" : "Search songs"}
            value={text}
            onChange={(event) => setTexts((was) => ({ ...was, [view.type]: event.target.value }))}
          />
        )}
        {filtered && <GenreSelect view={view} from={from} update={update} ready={count !== null} />}
        {view.list === null && (
          <SelectField
            aria-label="Sort by"
            value={view.sort}
            onChange={(event) => {
              storage.set(sortKey(view.type), event.target.value);
              update({ sort: event.target.value });
            }}
          >
            {LIBRARY_SORTS[view.type].map((sort) => (
              <option key={sort} value={sort}>
                {SORT_LABELS[view.type][sort]}
              </option>
            ))}
          </SelectField>
        )}
      </div>

      {view.list ? (
        <Suspense fallback={<PageLoading />}>
          <LibraryListView list={view.list} show={view.show} onCount={setListCount} />
        </Suspense>
      ) : view.type === "albums" ? (
        <AlbumsView view={view} from={from} text={settledText} onCount={setCount} picking={{ on: picking, runner, leave: () => setPicking(false) }} />
      ) : view.type === "artists" ? (
        <ArtistsView view={view} from={from} onCount={setCount} />
      ) : view.type === "playlists" ? (
        <PlaylistsView onCount={setCount} />
      ) : (
        <SongsView view={view} from={from} text={settledText.trim()} onCount={setCount} picking={{ on: picking, runner, leave: () => setPicking(false) }} />
      )}
    </section>
  );
}

function GenreSelect({ view, from, update, ready }: { view: LibraryView; from: string; update: (changes: Partial<LibraryView>) => void; ready: boolean }) {
  // Asked once the listing has answered: both read the whole catalog, and the listing comes first.
  const genres = useQuery({ ...genresQuery(from, view.place), enabled: ready });
  const list = (genres.data ?? []) as { name: string; albumCount?: number }[];
  if (list.length === 0 && !view.genre) return null;
  // The listings match genres without letter case, so "jazz" from an address is the listed "Jazz".
  const listed = view.genre === null ? undefined : list.find((genre) => genre.name.toLowerCase() === view.genre!.toLowerCase());
  const chosenMissing = view.genre !== null && listed === undefined;
  return (
    <SelectField aria-label="Genre" value={listed?.name ?? view.genre ?? ""} onChange={(event) => update({ genre: event.target.value || null })}>
      <option value="">All genres</option>
      {chosenMissing && <option value={view.genre!}>{view.genre}</option>}
      {list.map((genre) => (
        <option key={genre.name} value={genre.name}>
          {genre.name} ({genre.albumCount ?? 0})
        </option>
      ))}
    </SelectField>
  );
}

/** The empty state of a listing, by the page's order of precedence. */
export function emptyTexts(
  view: Pick<LibraryView, "type" | "place" | "fav" | "genre">,
  text: string,
  household: boolean,
): { title: string; text: string; action?: "folder" | "upload" } {
  const type = view.type;
  if ((type === "albums" || type === "songs") && text) {
    const where = type === "albums" ? "title, artist or genre" : "title, artist or album";
    return { title: "Nothing matches", text: `Nothing here has “${text}” in its ${where}.` };
  }
  if (view.genre) {
    return { title: `No ${type} in ${view.genre}`, text: "Pick another genre, or All genres. Set an album's genre with Edit album." };
  }
  if (view.place === "computer" && !view.fav && !household) {
    return {
      title: `No ${type} on this computer yet`,
      text:
        "Add the folder where your music lives (your CD rips, iTunes or Music folder). Sonvella plays it from there and only changes files when you edit them. You can also keep Kestle albums here for offline listening with the arrow next to the heart.",
      action: "folder",
    };
  }
  if (view.fav) {
    const what = type === "albums" ? "an album" : "an artist";
    return {
      title: `No favorite ${type}${household ? " from your household" : ""}`,
      text:
        type === "songs"
          ? "Use the heart on a song to keep it here. Favorites also show up in your Subsonic apps."
          : `Use the heart on ${what} to keep it here.`,
    };
  }
  if (household) return { title: "Nothing shared yet", text: "When someone in your household shares music with you, it shows up here." };
  if (type === "playlists") return { title: "No playlists yet", text: "Make one here, or use Add to playlist on any album or track." };
  if (type === "artists") return { title: "No artists yet", text: "Artists show up here after you upload music." };
  return { title: `No ${type} yet`, text: "to fill this page.", action: "upload" };
}

function LibraryEmpty({ view, text, household }: { view: LibraryView; text: string; household: boolean }) {
  const { add, busy } = useAddFolder();
  // While a scan reads the folders, the header says how far it is: the list is not empty, only not in yet.
  const scanning = useLibraryScan().data?.scanning === true;
  const empty = emptyTexts(view, text, household);
  if (scanning && !text) return null;
  let body: ReactNode = empty.text;
  if (empty.action === "upload") {
    body = (
      <>
        <Link to="/upload">Upload some music</Link> {empty.text}
      </>
    );
  }
  return (
    <EmptyState title={empty.title}>
      <p>{body}</p>
      {empty.action === "folder" && (
        <button type="button" className="button is-primary" disabled={busy} onClick={() => void add()}>
          Add a folder
        </button>
      )}
    </EmptyState>
  );
}

/** The album and song views: their listing's choices, and the page's picking mode. */
interface PickingViewProps {
  view: LibraryView;
  from: string;
  text: string;
  onCount: (n: number | null) => void;
  picking: { on: boolean; runner: ReturnType<typeof useBatchRunner>; leave: () => void };
}

function AlbumsView({ view, from, text, onCount, picking }: PickingViewProps) {
  const albums = useQuery(albumsQuery(view.sort, from, null, view.place, view.genre));
  const shown = useMemo(() => {
    const list = (albums.data ?? []) as AlbumRecord[];
    const words = text.trim();
    if (!view.fav && !words) return list;
    return list.filter(
      (album) => (!view.fav || album.starred) && (!words || matchWords(words, [album.name, album.artist, album.genre])),
    );
  }, [albums.data, view.fav, text]);
  useEffect(() => onCount(albums.data ? shown.length : null), [albums.data, shown.length, onCount]);
  if (albums.isPending) return <PageLoading />;
  if (albums.isError && !albums.data) return <ErrorCard error={albums.error} onRetry={() => void albums.refetch()} />;
  if (shown.length === 0) return <LibraryEmpty view={view} text={text.trim()} household={from === "household"} />;
  return (
    <EditManyProvider on={picking.on} noun="album" items={shown} runner={picking.runner} onLeave={picking.leave}>
      <VirtualAlbumGrid albums={shown} eager={12} />
    </EditManyProvider>
  );
}

export const ArtistRow = memo(function ArtistRow({ artist, position, setSize }: { artist: ArtistRecord; position?: number; setSize?: number }) {
  const context = useMenuContext();
  return (
    <li
      className="artist-row"
      aria-posinset={setSize !== undefined && position !== undefined ? position + 1 : undefined}
      aria-setsize={setSize}
      onContextMenu={(event) => openContextMenu(event, `More for ${artist.name}`, artistMenuItems(artist, context))}
    >
      <Link to={`/artists/${encodeURIComponent(artist.id)}`} className="artist-row-link">
        {artist.artAlbumId ? (
          <img className="artist-picture" src={artUrl(artist.artAlbumId, 128, artist.artVersion)} alt="" loading="lazy" />
        ) : (
          <span className="artist-picture artist-symbol" aria-hidden="true">
            <Music size={24} />
          </span>
        )}
        <span className="artist-row-name">{artist.name}</span>
        <span className="artist-row-count">{countLabel(artist.albumCount ?? 0, "album")}</span>
      </Link>
      <OwnerChip owner={artist.owner} />
      <LocalChip place={artist.place} compact />
    </li>
  );
});

/** The artists' grid of rows; only the rows near the window exist. */
function ArtistGrid({ artists }: { artists: readonly ArtistRecord[] }) {
  const box = useRef<HTMLUListElement>(null);
  const { first, last, style } = useRowsInView(box, artists.length);
  return (
    <ul ref={box} className="artist-grid" aria-label="Artists" style={style}>
      {artists.slice(first, last).map((artist, index) => (
        <ArtistRow key={artist.id} artist={artist} position={first + index} setSize={artists.length} />
      ))}
    </ul>
  );
}

function ArtistsView({ view, from, onCount }: { view: LibraryView; from: string; onCount: (n: number | null) => void }) {
  const artists = useQuery(artistsQuery(from, view.sort, view.place, view.genre));
  const shown = useMemo(
    () => ((artists.data ?? []) as ArtistRecord[]).filter((artist) => !view.fav || artist.starred),
    [artists.data, view.fav],
  );
  useEffect(() => onCount(artists.data ? shown.length : null), [artists.data, shown.length, onCount]);
  if (artists.isPending) return <PageLoading />;
  if (artists.isError && !artists.data) return <ErrorCard error={artists.error} onRetry={() => void artists.refetch()} />;
  if (shown.length === 0) return <LibraryEmpty view={view} text="" household={from === "household"} />;
  return <ArtistGrid artists={shown} />;
}

function PlaylistsView({ onCount }: { onCount: (n: number | null) => void }) {
  const playlists = useQuery(playlistsQuery());
  const list = ((playlists.data?.playlists ?? playlists.data ?? []) as PlaylistRecord[]).filter(Boolean);
  useEffect(() => onCount(playlists.data ? list.length : null), [playlists.data, list.length, onCount]);
  if (playlists.isPending) return <PageLoading />;
  if (playlists.isError) return <ErrorCard error={playlists.error} onRetry={() => void playlists.refetch()} />;
  if (list.length === 0) {
    return (
      <EmptyState title="No playlists yet">
        <p>Make one here, or use Add to playlist on any album or track.</p>
        <NewPlaylistButton primary />
      </EmptyState>
    );
  }
  return (
    <div className="album-grid-plain">
      {list.map((playlist) => (
        <PlaylistCard key={playlist.id} playlist={playlist} />
      ))}
    </div>
  );
}

function SongsView({ view, from, text, onCount, picking }: PickingViewProps) {
  const songs = useSongPages({ view, from, text });
  const { total, first, failed } = songs;
  useEffect(() => onCount(typeof total === "number" ? total : null), [total, onCount]);
  const playAt = (position: number) => {
    const run = loadedRunAround(position, songs.pageAt);
    if (run.songs.length > 0) getPlayer().playTracks(run.songs, run.index, null);
  };
  if (total === undefined && first.isPending) return <PageLoading />;
  if (total === undefined && first.isError) return <ErrorCard error={first.error} onRetry={() => void first.refetch()} />;
  if (!total) return <LibraryEmpty view={view} text={text} household={from === "household"} />;
  return (
    <EditManyProvider on={picking.on} noun="song" items={songs.loadedSongs} runner={picking.runner} onLeave={picking.leave}>
      <WindowedSongList
        count={total}
        songAt={songs.songAt}
        onPlayAt={playAt}
        onRange={songs.onRange}
        label="Songs"
        leading={picking.on ? (song) => <PickBox item={song} name={song.title} /> : undefined}
      />
      {failed && (
        <div className="song-pages-error">
          <ErrorCard error={failed.error} onRetry={() => void failed.refetch()} />
        </div>
      )}
    </EditManyProvider>
  );
}

export default LibraryPage;
