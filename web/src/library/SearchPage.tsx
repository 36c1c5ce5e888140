// The search page: the user's library (this computer and the Kestle) and, at the same time, the
// catalogue of albums to buy. The text and the scope live in the address.
import { Music } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { Link, useSearchParams } from "react-router";
import { artUrl } from "../api/media";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { searchQuery } from "../cache/keys";
import { countLabel } from "../services/format";
import { SelectField } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { openContextMenu } from "../ui/context_menu";
import { AlbumShelf, type AlbumRecord } from "./AlbumCard";
import { CatalogueSearch, NewReleaseBrowser } from "./discover_slots";
import { useSettled } from "./hooks";
import { useMenuContext } from "./menu_context";
import { artistMenuItems } from "./menu_items";
import { SongList } from "./SongRow";
import type { Song } from "./song_menu";
import { useSearchFocusRequests } from "../app/frame/search_focus";

export type SearchScope = "library" | "find" | "all";
const SCOPES: { value: SearchScope; label: string }[] = [
  { value: "library", label: "My music" },
  { value: "find", label: "Stores" },
  { value: "all", label: "All" },
];

export function readScope(value: string | null, own: boolean): SearchScope {
  if (own) return "library";
  return value === "library" || value === "find" ? value : "all";
}

/** The address's parameters for a text and a scope: `q` when not empty, `in` unless "all"; nothing for an empty text. */
export function searchParamsFor(text: string, scope: SearchScope): URLSearchParams {
  const params = new URLSearchParams();
  if (text === "") return params;
  params.set("q", text);
  if (scope !== "all") params.set("in", scope);
  return params;
}

/** "2 artists, 1 album, 7 tracks". */
export function resultCounts(answer: { artists?: unknown[]; albums?: unknown[]; tracks?: unknown[] } | undefined): string {
  if (!answer) return "";
  return [
    countLabel(answer.artists?.length ?? 0, "artist"),
    countLabel(answer.albums?.length ?? 0, "album"),
    countLabel(answer.tracks?.length ?? 0, "track"),
  ].join(", ");
}

interface ArtistHit {
  id: string;
  name: string;
  artAlbumId?: string | null;
  artVersion?: number;
  starred?: boolean;
}

function ArtistChip({ artist }: { artist: ArtistHit }) {
  const context = useMenuContext();
  return (
    <Link
      className="artist-chip"
      to={`/artists/${encodeURIComponent(artist.id)}`}
      onContextMenu={(event) => openContextMenu(event, `More for ${artist.name}`, artistMenuItems(artist, context))}
    >
      {artist.artAlbumId ? (
        <img className="artist-picture is-small" src={artUrl(artist.artAlbumId, 64, artist.artVersion)} alt="" loading="lazy" />
      ) : (
        <span className="artist-picture is-small artist-symbol" aria-hidden="true">
            <Music size={16} />
          </span>
      )}
      <span>{artist.name}</span>
    </Link>
  );
}

function LibraryResults({ text, scope, onSeeAll }: { text: string; scope: SearchScope; onSeeAll: () => void }) {
  const result = useQuery(searchQuery(text));
  const answer = result.data as { artists?: ArtistHit[]; albums?: AlbumRecord[]; tracks?: Song[] } | undefined;
  const artists = answer?.artists ?? [];
  const albums = answer?.albums ?? [];
  const songs = answer?.tracks ?? [];
  const shownSongs = scope === "all" ? songs.slice(0, 5) : songs;
  return (
    <section className="search-section" aria-label="In your library">
      <p className="visually-hidden" aria-live="polite">
        {resultCounts(answer)}
      </p>
      <h2>In your library</h2>
      {result.isPending ? (
        <p className="page-note">Searching</p>
      ) : result.isError && !answer ? (
        <ErrorCard error={result.error} onRetry={() => void result.refetch()} />
      ) : artists.length + albums.length + songs.length === 0 ? (
        <p className="page-note">Nothing in your library matches “{text}”.</p>
      ) : (
        <>
          {artists.length > 0 && (
            <>
              <h3>Artists</h3>
              <div className="artist-chips">
                {artists.map((artist) => (
                  <ArtistChip key={artist.id} artist={artist} />
                ))}
              </div>
            </>
          )}
          {albums.length > 0 && (
            <>
              <h3>Albums</h3>
              <AlbumShelf albums={albums} shelf={false} />
            </>
          )}
          {songs.length > 0 && (
            <>
              <h3>Songs</h3>
              <SongList songs={shownSongs} showArt showAlbum label="Songs" />
              {scope === "all" && songs.length > 5 && (
                <button type="button" className="button is-quiet" onClick={onSeeAll}>
                  See all {countLabel(songs.length, "song")}
                </button>
              )}
            </>
          )}
        </>
      )}
    </section>
  );
}

export function SearchPage() {
  const [search, setSearch] = useSearchParams();
  const { own } = useSession();
  useDocumentTitle("Search");
  const text = search.get("q") ?? "";
  const scope = readScope(search.get("in"), own);
  const libraryText = useSettled(text.trim(), 250);
  const catalogueText = useSettled(text, 600);
  const field = useRef<HTMLInputElement>(null);
  // Opened by typing in the frame's search box, the typing stays there: taking the focus would
  // split the words between the two fields.
  useEffect(() => {
    if (!document.activeElement?.closest("[data-frame-search]")) field.current?.focus();
  }, []);
  useSearchFocusRequests(field);

  // The field shows the address: written at once, or the field would show the old text until the
  // address caught up, and a keystroke in between would be lost.
  const write = (nextText: string, nextScope: SearchScope) =>
    setSearch(searchParamsFor(nextText, nextScope), { replace: true, flushSync: true });
  const label = own ? "Search your library" : "Search your library and find any album";
  const settled = libraryText !== "";

  return (
    <section className="page search-page">
      <div className="search-bar">
        <label className="visually-hidden" htmlFor="search-field">
          {label}
        </label>
        <input
          ref={field}
          id="search-field"
          data-page-search
          className="input search-field"
          type="search"
          enterKeyHint="search"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          placeholder={own ? "Search your library" : "Search your library or find any album"}
          value={text}
          onChange={(event) => write(event.target.value, scope)}
        />
        {settled && !own && (
          <SelectField aria-label="Show" value={scope} onChange={(event) => write(text, event.target.value as SearchScope)}>
            {SCOPES.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </SelectField>
        )}
      </div>
      {settled && scope !== "find" && <LibraryResults text={libraryText} scope={scope} onSeeAll={() => write(text, "library")} />}
      {catalogueText.trim() !== "" && scope !== "library" && !own && <CatalogueSearch query={catalogueText} />}
      {text.trim() === "" && !own && (
        <>
          <nav className="narrow-only search-links" aria-label="Discover">
            <Link to="/discover">
              <strong>For you</strong> <span>Music like what you play, that you don't have</span>
            </Link>
            <Link to="/library?type=albums&list=wishlist">
              <strong>Wishlist</strong> <span>Albums you want to own</span>
            </Link>
            <Link to="/library?type=artists&list=following">
              <strong>Following</strong> <span>New releases from artists you follow</span>
            </Link>
          </nav>
          <NewReleaseBrowser />
        </>
      )}
    </section>
  );
}

export default SearchPage;
