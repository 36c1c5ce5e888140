// The song listing as pages of `TRACKS_PAGE` by offset: which pages hold the rows in view, the song
// at any position of the loaded pages, and the run of loaded songs around a row that Play queues.
import { useQueries, useQueryClient } from "@tanstack/react-query";
import { useCallback, useRef, useState } from "react";
import { TRACKS_PAGE, tracksPageQuery } from "../cache/keys";
import type { LibraryView } from "../app/library_views";
import { useSettled } from "./hooks";
import type { Song } from "./song_menu";

export interface TrackPage {
  tracks?: unknown[];
  total?: number;
}

/** The offsets of the pages that hold the positions [first, last), always with the first page (it gives the count). */
export function pageOffsets(first: number, last: number, pageSize = TRACKS_PAGE): number[] {
  const offsets = [0];
  if (last <= first) return offsets;
  for (let offset = Math.floor(first / pageSize) * pageSize; offset < last; offset += pageSize) if (offset > 0) offsets.push(offset);
  return offsets;
}

/**
 * The songs Play queues for the row at `position`: the run of loaded pages around it without a gap,
 * and where the row stands in that run. `pageAt` gives a loaded page's songs by its offset.
 */
export function loadedRunAround(
  position: number,
  pageAt: (offset: number) => readonly Song[] | undefined,
  pageSize = TRACKS_PAGE,
): { songs: Song[]; index: number } {
  const own = Math.floor(position / pageSize) * pageSize;
  if (!pageAt(own)) return { songs: [], index: 0 };
  let start = own;
  while (start > 0 && pageAt(start - pageSize)?.length === pageSize) start -= pageSize;
  const songs: Song[] = [];
  for (let offset = start; ; offset += pageSize) {
    const page = pageAt(offset);
    if (!page) break;
    songs.push(...page);
    if (page.length < pageSize) break;
  }
  return { songs, index: position - start };
}

export interface SongListing {
  view: Pick<LibraryView, "sort" | "fav" | "place" | "genre">;
  from: string;
  text: string;
}

/**
 * The pages of the listing that hold the rows drawn. A range the scrollbar only passes over is not
 * asked for: its pages load once it has stayed 50 ms, or at once when they are already cached.
 */
export function useSongPages({ view, from, text }: SongListing) {
  const client = useQueryClient();
  const [range, setRange] = useState({ first: 0, last: TRACKS_PAGE });
  const onRange = useCallback(
    (first: number, last: number) => setRange((was) => (was.first === first && was.last === last ? was : { first, last })),
    [],
  );
  const settled = useSettled(range, 50);
  const query = (offset: number) => tracksPageQuery(view.sort, from, view.fav, view.place, view.genre, text, offset);
  const offsets = pageOffsets(settled.first, settled.last);
  for (const offset of pageOffsets(range.first, range.last))
    if (!offsets.includes(offset) && client.getQueryData(query(offset).queryKey) !== undefined) offsets.push(offset);
  const results = useQueries({ queries: offsets.map(query) });

  // Page 0 and the pages in view: a few at most, so they are gathered afresh at each render.
  const loaded = new Map<number, Song[]>();
  results.forEach((result, i) => {
    const tracks = (result.data as TrackPage | undefined)?.tracks;
    if (tracks) loaded.set(offsets[i], tracks as Song[]);
  });
  const total = (results[0].data as TrackPage | undefined)?.total;

  // Another order or filter keeps the rows of the last one on screen until its own pages are in.
  const listing = JSON.stringify([view.sort, from, view.fav, view.place, view.genre, text]);
  const shown = useRef({ listing, pages: loaded, total });
  const settledIn = typeof total === "number" && results.every((result) => result.data !== undefined);
  if (shown.current.listing === listing || settledIn) shown.current = { listing, pages: loaded, total };
  const stale = shown.current.listing !== listing;
  const pageOf = (offset: number) => loaded.get(offset) ?? (stale ? shown.current.pages.get(offset) : undefined);

  return {
    onRange,
    total: stale ? shown.current.total : total,
    /** The first page's query: the listing's loading and failure. */
    first: results[0],
    /** Whether rows of an earlier order or filter are shown while this one loads. */
    stale,
    /** A page in view that failed, with nothing to show. */
    failed: results.find((result, i) => i > 0 && result.isError && !result.data),
    /** The loaded songs in position order, the first page's first: what picking's "Select all" takes. */
    loadedSongs: [...loaded.keys()].sort((a, b) => a - b).flatMap((offset) => loaded.get(offset)!),
    songAt: (position: number) => pageOf(Math.floor(position / TRACKS_PAGE) * TRACKS_PAGE)?.[position % TRACKS_PAGE],
    /** A page of this listing that is loaded, in view or cached from earlier scrolling. */
    pageAt: (offset: number) =>
      loaded.get(offset) ?? ((client.getQueryData(query(offset).queryKey) as TrackPage | undefined)?.tracks as Song[] | undefined),
  };
}
