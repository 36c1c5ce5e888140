// The search page's browser of new releases: genre buttons and the type, time and order choices;
// with the default filters discover's browse rows, otherwise the filtered releases page by page.
import { useInfiniteQuery, useQuery } from "@tanstack/react-query";
import { Disc3, SearchX } from "lucide-react";
import { useState } from "react";
import { isUnauthorized } from "../api/client";
import { useSession } from "../app/session";
import { discoverBrowseQuery, discoverReleasesQuery } from "../cache/keys";
import { outsideLinkProps } from "../services/outside_links";
import { EmptyState, SelectField } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { DiscoverAlbumCard, useWishlistIds } from "./DiscoverAlbumCard";
import type { DiscoverAlbum } from "./discover";
import { isLookupsOff, LOOKUPS_OFF } from "./lookups";
import {
  DEFAULT_RELEASE_FILTERS,
  genreChoices,
  isDefaultFilters,
  nothingFoundLine,
  RELEASE_DAYS,
  RELEASE_SORTS,
  RELEASE_TYPES,
  releasesCountLine,
  releasesQueryOf,
  type ReleaseFilters,
} from "./release_filters";
import { DiscoverBrowseSections } from "./sections";
import "./discover.css";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

type Releases = ReturnType<typeof useReleases>;

function useReleases(user: string | null, filters: ReleaseFilters, enabled: boolean) {
  return useInfiniteQuery({ ...discoverReleasesQuery(user, releasesQueryOf(filters)), enabled });
}

function FilteredReleases({ filters, releases }: { filters: ReleaseFilters; releases: Releases }) {
  const wishlist = useWishlistIds();
  if (releases.isPending) return <p className="page-note">Loading new releases</p>;
  if (releases.isError) {
    if (isLookupsOff(releases.error)) return <p className="page-note">{LOOKUPS_OFF}</p>;
    return <ErrorCard error={releases.error} onRetry={() => void releases.refetch()} />;
  }
  const pages: Answer[] = releases.data.pages;
  const albums: DiscoverAlbum[] = pages.flatMap((page) => page?.releases ?? []);
  const total = typeof pages[0]?.total === "number" ? pages[0].total : albums.length;
  if (albums.length === 0) return <EmptyState icon={<SearchX size={28} aria-hidden="true" />} title={nothingFoundLine(filters.following)} />;
  return (
    <>
      <p className="page-note" aria-live="polite">
        {releasesCountLine(total, filters.genre)}
      </p>
      <div className="discover-grid">
        {albums.map((album, index) => (
          <DiscoverAlbumCard key={album.mbid} album={album} heart onWishlist={wishlist.has(album.mbid)} eager={index < 6} />
        ))}
      </div>
      {releases.hasNextPage && (
        <button type="button" className="button" disabled={releases.isFetchingNextPage} onClick={() => void releases.fetchNextPage()}>
          {releases.isFetchingNextPage ? "Loading" : "Show more"}
        </button>
      )}
      <p className="discover-footnote">
        New releases and plays from ListenBrainz, album data from <a {...outsideLinkProps("https://musicbrainz.org/")}>MusicBrainz</a>.
      </p>
    </>
  );
}

export function NewReleaseBrowser() {
  const { user } = useSession();
  const userId = user?.id ?? null;
  const [filters, setFilters] = useState<ReleaseFilters>(DEFAULT_RELEASE_FILTERS);
  const defaults = isDefaultFilters(filters);
  const browse = useQuery(discoverBrowseQuery(userId));
  const releases = useReleases(userId, filters, !defaults);
  // The service refuses the catalogue to visitors where it keeps it for accounts: no browser then.
  if ([browse.error, defaults ? null : releases.error].some(isUnauthorized)) return null;
  const current: Answer = defaults ? browse.data : releases.data?.pages[0];
  const genres = genreChoices(browse.data, current, filters.genre);
  const change = (next: Partial<ReleaseFilters>) => setFilters((before) => ({ ...before, ...next }));
  return (
    <section className="new-release-browser" aria-label="New releases">
      <div className="genre-buttons" role="group" aria-label="Genre">
        <button type="button" className={filters.genre === null ? "chip is-on" : "chip"} aria-pressed={filters.genre === null} onClick={() => change({ genre: null })}>
          All genres
        </button>
        {genres.map((genre) => (
          <button
            key={genre.name}
            type="button"
            className={[filters.genre === genre.name ? "chip is-on" : "chip", genre.dimmed ? "is-dimmed" : ""].join(" ").trim()}
            aria-pressed={filters.genre === genre.name}
            onClick={() => change({ genre: filters.genre === genre.name ? null : genre.name })}
          >
            {genre.name}
          </button>
        ))}
      </div>
      <div className="listing-controls">
        <FilterChoice label="Type" value={filters.type} choices={RELEASE_TYPES} onChoose={(type) => change({ type })} />
        <FilterChoice label="When" value={filters.days} choices={RELEASE_DAYS} onChoose={(days) => change({ days: Number(days) })} />
        <FilterChoice label="Sort" value={filters.sort} choices={RELEASE_SORTS} onChoose={(sort) => change({ sort })} />
        {user && (
          <label>
            <input type="checkbox" checked={filters.following} onChange={(event) => change({ following: event.target.checked })} /> From artists you
            follow
          </label>
        )}
        {!defaults && (
          <button type="button" className="button is-quiet" onClick={() => setFilters(DEFAULT_RELEASE_FILTERS)}>
            Clear filters
          </button>
        )}
      </div>
      {defaults ? (
        <DiscoverBrowseSections whenEmpty={<EmptyState icon={<Disc3 size={28} aria-hidden="true" />} title="No new releases to show right now" />} />
      ) : (
        <FilteredReleases filters={filters} releases={releases} />
      )}
    </section>
  );
}

function FilterChoice<T extends string | number>({ label, value, choices, onChoose }: {
  label: string;
  value: T;
  choices: [T, string][];
  onChoose: (value: string) => void;
}) {
  return (
    <label>
      {label}{" "}
      <SelectField value={value} onChange={(event) => onChoose(event.target.value)}>
        {choices.map(([choice, text]) => (
          <option key={choice} value={choice}>
            {text}
          </option>
        ))}
      </SelectField>
    </label>
  );
}
