// The clean-up page's lists, one per kind: each looks its suggestions up (a few at a time, waiting
// out busy answers), lets the user tick up to 100 and opens the batch dialog with the fixes.
import { useQueries, useQuery, type UseQueryResult } from "@tanstack/react-query";
import { Disc3 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Link } from "react-router";
import { artUrl } from "../api/media";
import { api } from "../api/methods";
import { genresQuery } from "../cache/keys";
import { LocalChip } from "../library/chips";
import { countLabel } from "../services/format";
import { ErrorCard } from "../ui/ErrorCard";
import { limitConcurrency, retryBusy, type BatchRunner } from "./batch";
import { BatchDialog, type BatchItem, type BatchLine } from "./BatchDialog";
import { BetterCopies } from "./BetterCopies";
import {
  KINDS,
  PAGE_SIZE,
  TICK_LIMIT,
  candidateWords,
  coverBatchNote,
  genrePart,
  pickCandidate,
  renameLines,
  suggestionLine,
  yearOk,
  type Candidate,
  type CleanAlbum,
  type CleanUpKind,
  type SpellingGroup,
  type albumKinds,
} from "./clean_up";
import { makeFixes } from "./fixes";
import { coverOptionFull, coverSourceLine, coverSourceName, openReplaceCover } from "./replace_cover";
import { CoverLightbox, type CoverOption } from "./ReplaceCoverDialog";
import { EditLimits } from "./tag_fields";

export interface NeedsEntry {
  album: CleanAlbum;
  /** The Kestle album the suggestions were found for. */
  kestleId: string;
  suggestions: Candidate[];
}

// At most 3 cover searches and 2 MusicBrainz lookups at once, for the whole page.
const coverSlot = limitConcurrency(3);
const lookupSlot = limitConcurrency(2);
const KEPT = { staleTime: Infinity, gcTime: Infinity, retry: false } as const;

const coverQuery = (id: string) => ({
  queryKey: ["cover-options", id, null] as const,
  queryFn: () => coverSlot(() => retryBusy(() => api.coverOptions(id))),
  ...KEPT,
});
const findQuery = (id: string) => ({
  queryKey: ["clean-up-match", id] as const,
  queryFn: () => lookupSlot(() => retryBusy(() => api.findMatch(id))),
  ...KEPT,
});
const releaseGenresQuery = (mbid: string) => ({
  queryKey: ["clean-up-genres", mbid] as const,
  queryFn: () => lookupSlot(() => retryBusy(() => api.releaseGenres(mbid))),
  ...KEPT,
});
const spellingQuery = (name: string) => ({
  queryKey: ["clean-up-spelling", name] as const,
  queryFn: () => lookupSlot(() => retryBusy(() => api.artistSpelling(name))),
  ...KEPT,
});

const fixes = makeFixes(api);

interface Batch {
  title: string;
  caption?: string;
  canLeaveOut?: boolean;
  note: string;
  label: string;
  items: BatchItem[];
  lines: BatchLine[];
  fix: (index: number) => ReturnType<typeof fixes.setYear>;
}

const albumItem = (album: CleanAlbum): BatchItem => ({ id: album.id, name: album.name, detail: album.artist, place: album.place, noun: "album" });

export function KindPanel({
  kind,
  needs,
  needsEntries,
  groups,
  runner,
}: {
  kind: CleanUpKind;
  needs: UseQueryResult<{ albums?: unknown[] } | undefined>;
  needsEntries: NeedsEntry[];
  groups: ReturnType<typeof albumKinds>;
  runner: BatchRunner;
}) {
  const info = KINDS.find((one) => one.kind === kind)!;
  const [batch, setBatch] = useState<Batch | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(() => new Set());
  // Counts the saved batches: the lists clear what was typed for them with the ticks.
  const [savedBatches, setSavedBatches] = useState(0);
  const saved = () => {
    setTicked(new Set());
    setSavedBatches((count) => count + 1);
  };
  let body: ReactNode;
  if (kind === "needs_info") body = needs.isError && !needs.data ? <ErrorCard error={needs.error} onRetry={() => void needs.refetch()} /> : <NeedsInfoList entries={needsEntries} ticked={ticked} setTicked={setTicked} open={setBatch} />;
  else if (kind === "missing_cover") body = <CoverList albums={groups.missing_cover} ticked={ticked} setTicked={setTicked} open={setBatch} />;
  else if (kind === "missing_year") body = <YearList albums={groups.missing_year} savedBatches={savedBatches} ticked={ticked} setTicked={setTicked} open={setBatch} />;
  else if (kind === "missing_genre") body = <GenreList albums={groups.missing_genre} savedBatches={savedBatches} ticked={ticked} setTicked={setTicked} open={setBatch} />;
  else if (kind === "artist_spellings") body = <SpellingList groups={groups.artist_spellings} savedBatches={savedBatches} ticked={ticked} setTicked={setTicked} open={setBatch} />;
  else body = <BetterCopies />;
  return (
    <section className="clean-up-kind" aria-label={info.tab}>
      <h3 className="clean-up-heading">{info.heading}</h3>
      <p className="page-note">{info.explanation}</p>
      {body}
      {batch && (
        <BatchDialog
          title={batch.title}
          note={batch.note}
          label={batch.label}
          noun="album"
          items={batch.items}
          lines={batch.lines}
          runner={runner}
          fix={batch.fix}
          caption={batch.caption}
          canLeaveOut={batch.canLeaveOut}
          onClose={() => setBatch(null)}
          onSaved={saved}
        />
      )}
    </section>
  );
}

interface ListProps {
  ticked: Set<string>;
  setTicked: (change: (was: Set<string>) => Set<string>) => void;
  open: (batch: Batch) => void;
}

/** What the user typed per entry; a saved batch (`savedBatches` going up) clears it with the ticks. */
/** What the user typed into a list: cleared, with the ticks, once a batch of it was saved. */
function useClearedOnSave<T>(savedBatches: number, empty: () => T) {
  const [value, setValue] = useState<T>(empty);
  const [clearedAt, setClearedAt] = useState(savedBatches);
  if (clearedAt !== savedBatches) {
    setClearedAt(savedBatches);
    setValue(empty());
  }
  return [value, setValue] as const;
}

const useTypedValues = (savedBatches: number) => useClearedOnSave<Record<string, string>>(savedBatches, () => ({}));

function toggle(set: Set<string>, id: string): Set<string> {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else if (next.size < TICK_LIMIT) next.add(id);
  return next;
}
const firstHundred = (ids: readonly string[]) => new Set(ids.slice(0, TICK_LIMIT));

/** The bar over a list: its count, what is ticked, select all or clear, and the kind's action. */
function TickBar({
  count,
  noun = "album",
  ticked,
  selectLabel = "Select all",
  onSelectAll,
  onClear,
  action,
  onAction,
  actionEnabled,
}: {
  count: number;
  noun?: "album" | "artist";
  ticked: number;
  selectLabel?: string;
  onSelectAll: () => void;
  onClear: () => void;
  action: string;
  onAction: () => void;
  actionEnabled?: boolean;
}) {
  return (
    <div className="toolbar clean-up-bar">
      <span className="clean-up-count">
        {countLabel(count, noun)}
        {ticked > 0 ? ` · ${ticked.toLocaleString("en-US")} picked` : ""}
        {ticked >= TICK_LIMIT && <span className="page-note"> Up to 100 at a time.</span>}
      </span>
      <button type="button" className="button is-small" onClick={ticked > 0 ? onClear : onSelectAll}>
        {ticked > 0 ? "Clear selection" : selectLabel}
      </button>
      <button type="button" className="button is-small is-primary" disabled={ticked === 0 || actionEnabled === false} onClick={onAction}>
        {action}
      </button>
    </div>
  );
}

function AllClear({ text }: { text: string }) {
  return (
    <div className="clean-up-clear panel is-small">
      <p className="clean-up-clear-title">All clear</p>
      <p className="page-note">{text}</p>
    </div>
  );
}

type ShownAlbum = Pick<CleanAlbum, "id" | "name" | "artist" | "hasArt" | "artVersion" | "place">;

/** A small cover, or a disc where the album has none. */
export function AlbumCover({ album }: { album: ShownAlbum }) {
  if (album.hasArt === false) {
    return (
      <span className="clean-up-cover" aria-hidden="true">
        <Disc3 size={20} />
      </span>
    );
  }
  return <img className="clean-up-cover" src={artUrl(album.id, 64, album.artVersion)} alt="" loading="lazy" />;
}

/** The album's name (a link to it), its place and its artist. */
export function AlbumName({ album }: { album: ShownAlbum }) {
  return (
    <p className="clean-up-name">
      <Link to={`/albums/${encodeURIComponent(album.id)}`}>{album.name}</Link> <LocalChip place={album.place ?? undefined} compact />
      <span className="page-note"> {album.artist}</span>
    </p>
  );
}

/** One album of a list: its tick box, cover, name, place and artist, a detail line and actions. */
function AlbumRow({
  album,
  ticked,
  disabled = false,
  onTick,
  detail,
  actions,
}: {
  album: CleanAlbum;
  ticked: boolean;
  disabled?: boolean;
  onTick: () => void;
  detail: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <li className="list-row" data-album={album.id}>
      <input type="checkbox" className="clean-up-tick" aria-label={`Pick ${album.name}`} checked={ticked} disabled={disabled && !ticked} onChange={onTick} />
      <AlbumCover album={album} />
      <div className="clean-up-names">
        <AlbumName album={album} />
        <div className="clean-up-detail muted-note">{detail}</div>
      </div>
      {actions && <div className="clean-up-actions">{actions}</div>}
    </li>
  );
}

function ShowMore({ shown, total, onMore }: { shown: number; total: number; onMore: () => void }) {
  if (shown >= total) return null;
  return (
    <div className="load-more">
      <button type="button" className="button" onClick={onMore}>
        Show more
      </button>
    </div>
  );
}

function NeedsInfoList({ entries, ticked, setTicked, open }: ListProps & { entries: NeedsEntry[] }) {
  if (entries.length === 0) return <AllClear text="No albums are waiting for info." />;
  const use = () => {
    const chosen = entries.filter((entry) => ticked.has(entry.album.id));
    open({
      title: "Use these matches",
      note: "Each album gets its match's titles, numbers, year, genre and cover. Its files are updated too.",
      label: "Matches",
      items: chosen.map((entry) => albumItem(entry.album)),
      lines: chosen.map((entry, op) => {
        const best = entry.suggestions[0];
        return { op, from: entry.album.name, to: `${best.title} by ${best.artist ?? "Unknown artist"}${best.year ? `, ${best.year}` : ""}` };
      }),
      fix: (index) => fixes.applyRelease({ ...chosen[index].album, id: chosen[index].album.id }, chosen[index].suggestions[0].releaseMbid),
    });
  };
  return (
    <>
      <TickBar
        count={entries.length}
        ticked={ticked.size}
        onSelectAll={() => setTicked(() => firstHundred(entries.map((entry) => entry.album.id)))}
        onClear={() => setTicked(() => new Set())}
        action="Use these matches"
        onAction={use}
      />
      <ul className="clean-up-list">
        {entries.map((entry) => (
          <AlbumRow
            key={entry.album.id}
            album={entry.album}
            ticked={ticked.has(entry.album.id)}
            onTick={() => setTicked((was) => toggle(was, entry.album.id))}
            detail={suggestionLine(entry.suggestions[0])}
            actions={
              <Link className="button is-small" to={`/albums/${encodeURIComponent(entry.album.id)}?find=1`}>
                Review
              </Link>
            }
          />
        ))}
      </ul>
    </>
  );
}

function CoverList({ albums, ticked, setTicked, open }: ListProps & { albums: CleanAlbum[] }) {
  const [shown, setShown] = useState(PAGE_SIZE);
  const [bigger, setBigger] = useState<{ album: CleanAlbum; option: CoverOption } | null>(null);
  const visible = albums.slice(0, shown);
  const lookups = useQueries({ queries: visible.map((album) => coverQuery(album.id)) });
  if (albums.length === 0) return <AllClear text="Every album has a cover." />;
  const found = new Map<string, CoverOption>();
  visible.forEach((album, index) => {
    const option = ((lookups[index]?.data?.covers ?? []) as CoverOption[])[0];
    if (option) found.set(album.id, option);
  });
  const running = lookups.filter((lookup) => lookup.isFetching).length;
  const use = () => {
    const chosen = visible.filter((album) => ticked.has(album.id) && found.has(album.id));
    open({
      title: chosen.length === 1 ? "Use this cover" : `Use these ${chosen.length} covers`,
      note: coverBatchNote(chosen),
      label: "Covers",
      caption: "Covers to save",
      canLeaveOut: true,
      items: chosen.map(albumItem),
      lines: chosen.map((album, op) => {
        const option = found.get(album.id)!;
        return { op, from: "No cover", to: coverText(option), toPicture: option.thumb ? { src: option.thumb, onBigger: () => setBigger({ album, option }) } : undefined };
      }),
      fix: (index) => fixes.setCoverFromOption(chosen[index], found.get(chosen[index].id)!),
    });
  };
  return (
    <>
      {running > 0 && <p className="page-note clean-up-looking">Looking up {countLabel(running, "cover")} on Apple Music and MusicBrainz. Each takes a few seconds.</p>}
      <TickBar
        count={albums.length}
        ticked={ticked.size}
        selectLabel="Select all found"
        onSelectAll={() => setTicked(() => firstHundred(visible.filter((album) => found.has(album.id)).map((album) => album.id)))}
        onClear={() => setTicked(() => new Set())}
        action="Use these covers"
        onAction={use}
      />
      <ul className="clean-up-list">
        {visible.map((album, index) => {
          const option = found.get(album.id);
          const looking = lookups[index]?.isPending;
          return (
            <AlbumRow
              key={album.id}
              album={album}
              ticked={ticked.has(album.id)}
              disabled={!option}
              onTick={() => setTicked((was) => toggle(was, album.id))}
              detail={option ? `Suggested: ${coverText(option)}` : looking ? "Looking for a cover…" : "Nothing suggested. Use Choose to search or add your own."}
              actions={
                <>
                  {option?.thumb && (
                    <button type="button" className="clean-up-thumb" aria-label={`See the suggested cover of ${album.name} bigger`} onClick={() => setBigger({ album, option })}>
                      <img src={option.thumb} alt="" />
                    </button>
                  )}
                  <button
                    type="button"
                    className="button is-small"
                    onClick={() =>
                      openReplaceCover({
                        id: album.id,
                        name: album.name,
                        artist: album.artist,
                        hasArt: false,
                        artVersion: album.artVersion ?? 0,
                        trackCount: album.trackCount ?? 0,
                        location: album.location,
                      })
                    }
                  >
                    Choose
                  </button>
                </>
              }
            />
          );
        })}
      </ul>
      <ShowMore shown={visible.length} total={albums.length} onMore={() => setShown(shown + PAGE_SIZE)} />
      {bigger && (
        <CoverLightbox
          small={bigger.option.thumb ?? coverOptionFull(bigger.option)}
          full={coverOptionFull(bigger.option)}
          caption={`${bigger.album.name} · ${bigger.album.artist}`}
          source={coverSourceLine(bigger.option)}
          onClose={() => setBigger(null)}
        />
      )}
    </>
  );
}

function coverText(option: CoverOption): string {
  return `${option.title ?? "A cover"}${option.artist ? ` by ${option.artist}` : ""}${option.year ? `, ${option.year}` : ""} (${coverSourceName(option.source)})`;
}

/** The MusicBrainz candidate line of a year or genre row. */
function CandidateLine({ candidate, sure, genre = "" }: { candidate: Candidate; sure: boolean; genre?: string }) {
  const words = candidateWords(candidate, sure, genre);
  const href = candidate.releaseMbid.startsWith("discogs:")
    ? `https://www.discogs.com/release/${candidate.releaseMbid.slice("discogs:".length)}`
    : `https://musicbrainz.org/release/${encodeURIComponent(candidate.releaseMbid)}`;
  return (
    <span className={sure ? "clean-up-suggestion" : "clean-up-suggestion is-unsure"}>
      {words.lead}
      <a href={href} target="_blank" rel="noreferrer" title={`Open this release on ${words.source}`}>
        {words.link}
      </a>
      {words.tail}
    </span>
  );
}

function useFinds(albums: readonly CleanAlbum[]) {
  const finds = useQueries({ queries: albums.map((album) => findQuery(album.id)) });
  return finds.map((find) => ({ pending: find.isPending, candidates: ((find.data?.candidates ?? []) as Candidate[]) }));
}

function YearList({ albums, savedBatches, ticked, setTicked, open }: ListProps & { albums: CleanAlbum[]; savedBatches: number }) {
  const [shown, setShown] = useState(PAGE_SIZE);
  const [typed, setTyped] = useTypedValues(savedBatches);
  const visible = albums.slice(0, shown);
  const finds = useFinds(visible);
  if (albums.length === 0) return <AllClear text="Every album has a year." />;
  const offers = visible.map((_, index) => pickCandidate(finds[index].candidates, true));
  const valueOf = (index: number) => {
    const own = typed[visible[index].id];
    if (own !== undefined) return own.trim();
    const offer = offers[index];
    return offer?.sure ? String(offer.candidate.year) : "";
  };
  const running = finds.filter((find) => find.pending).length;
  const type = (album: CleanAlbum, value: string) => {
    setTyped((was) => ({ ...was, [album.id]: value }));
    setTicked((was) => {
      const next = new Set(was);
      if (yearOk(value.trim())) {
        if (next.size < TICK_LIMIT) next.add(album.id);
      } else next.delete(album.id);
      return next;
    });
  };
  const save = () => {
    const chosen = visible.map((album, index) => ({ album, value: valueOf(index) })).filter(({ album, value }) => ticked.has(album.id) && yearOk(value));
    open({
      title: "Save these years",
      note: "Each album gets the year under After, in the library and in its files.",
      label: "Years",
      items: chosen.map(({ album }) => albumItem(album)),
      lines: chosen.map(({ value }, op) => ({ op, from: "No year", to: value })),
      fix: (index) => fixes.setYear(chosen[index].album, Number(chosen[index].value)),
    });
  };
  return (
    <>
      {running > 0 && <p className="page-note clean-up-looking">Looking up {countLabel(running, "album")} on MusicBrainz. Each takes a few seconds.</p>}
      <TickBar
        count={albums.length}
        ticked={ticked.size}
        selectLabel="Select all suggested"
        onSelectAll={() => setTicked(() => firstHundred(visible.filter((_, index) => offers[index]?.sure).map((album) => album.id)))}
        onClear={() => setTicked(() => new Set())}
        action="Save years"
        onAction={save}
      />
      <ul className="clean-up-list">
        {visible.map((album, index) => {
          const offer = offers[index];
          const value = valueOf(index);
          const own = typed[album.id];
          const bad = own !== undefined && own.trim() !== "" && !yearOk(own.trim());
          return (
            <AlbumRow
              key={album.id}
              album={album}
              ticked={ticked.has(album.id)}
              disabled={!yearOk(value)}
              onTick={() => setTicked((was) => toggle(was, album.id))}
              detail={
                offer ? <CandidateLine candidate={offer.candidate} sure={offer.sure} /> : finds[index].pending ? "Looking it up on MusicBrainz…" : "Not found on MusicBrainz. Type it if you know it."
              }
              actions={
                <>
                  {offer && !offer.sure && own === undefined && (
                    <button type="button" className="button is-small" onClick={() => type(album, String(offer.candidate.year))}>
                      Use {offer.candidate.year}
                    </button>
                  )}
                  <input
                    className="input clean-up-year"
                    aria-label={`Year of ${album.name}`}
                    placeholder="Year"
                    maxLength={4}
                    inputMode="numeric"
                    value={own ?? (offer?.sure ? String(offer.candidate.year) : "")}
                    aria-invalid={bad ? true : undefined}
                    title={bad ? "A year like 1999" : undefined}
                    onChange={(event) => type(album, event.target.value)}
                  />
                </>
              }
            />
          );
        })}
      </ul>
      <ShowMore shown={visible.length} total={albums.length} onMore={() => setShown(shown + PAGE_SIZE)} />
    </>
  );
}

function GenreList({ albums, savedBatches, ticked, setTicked, open }: ListProps & { albums: CleanAlbum[]; savedBatches: number }) {
  const [shown, setShown] = useState(PAGE_SIZE);
  const [typed, setTyped] = useTypedValues(savedBatches);
  const [forAll, setForAll] = useClearedOnSave(savedBatches, () => "");
  const visible = albums.slice(0, shown);
  const finds = useFinds(visible);
  const offers = visible.map((_, index) => pickCandidate(finds[index].candidates, false));
  const genres = useQueries({ queries: offers.map((offer) => ({ ...releaseGenresQuery(offer?.candidate.releaseMbid ?? ""), enabled: Boolean(offer) })) });
  const known = useQuery(genresQuery("mine", "all"));
  if (albums.length === 0) return <AllClear text="Every album has a genre." />;
  const genreOf = (index: number) => {
    const answer = genres[index]?.data as { genres?: string[]; from?: string } | undefined;
    const first = answer?.genres?.[0];
    return first ? { genre: first, from: answer?.from } : null;
  };
  const valueOf = (index: number) => {
    const own = typed[visible[index].id];
    const value = own ?? (offers[index]?.sure ? genreOf(index)?.genre ?? "" : "");
    return value.trim().slice(0, EditLimits.genre);
  };
  const running = finds.filter((find) => find.pending).length + genres.filter((genre) => genre.isFetching).length;
  const type = (album: CleanAlbum, value: string) => {
    setTyped((was) => ({ ...was, [album.id]: value }));
    if (value.trim()) setTicked((was) => (was.has(album.id) || was.size >= TICK_LIMIT ? was : new Set([...was, album.id])));
  };
  const chosen = () => visible.map((album, index) => ({ album, value: valueOf(index) })).filter(({ album, value }) => ticked.has(album.id) && value);
  const save = () => {
    const list = chosen();
    open({
      title: "Save these genres",
      note: "Each album gets the genre under After, in the library and in its files.",
      label: "Genres",
      items: list.map(({ album }) => albumItem(album)),
      lines: list.map(({ value }, op) => ({ op, from: "No genre", to: value })),
      fix: (index) => fixes.setGenre(list[index].album, list[index].value),
    });
  };
  return (
    <>
      {running > 0 && <p className="page-note clean-up-looking">Looking up {countLabel(running, "album")} on MusicBrainz. Each takes a few seconds.</p>}
      <datalist id="clean-up-genres">
        {((known.data ?? []) as { name: string }[]).map((genre) => (
          <option key={genre.name} value={genre.name} />
        ))}
      </datalist>
      <TickBar
        count={albums.length}
        ticked={ticked.size}
        selectLabel="Select all suggested"
        onSelectAll={() => setTicked(() => firstHundred(visible.filter((_, index) => offers[index]?.sure && genreOf(index)).map((album) => album.id)))}
        onClear={() => setTicked(() => new Set())}
        action="Save genres"
        onAction={save}
        actionEnabled={chosen().length > 0}
      />
      {ticked.size > 0 && (
        <form
          className="toolbar clean-up-for-all"
          onSubmit={(event) => {
            event.preventDefault();
            if (!forAll.trim()) return;
            setTyped((was) => ({ ...was, ...Object.fromEntries([...ticked].map((id) => [id, forAll])) }));
          }}
        >
          <label htmlFor="clean-up-for-all">One genre for the {countLabel(ticked.size, "ticked album")}:</label>
          <input id="clean-up-for-all" className="input" placeholder="Jazz" maxLength={EditLimits.genre} list="clean-up-genres" value={forAll} onChange={(event) => setForAll(event.target.value)} />
          <button type="submit" className="button is-small">
            Use for all ticked
          </button>
        </form>
      )}
      <ul className="clean-up-list">
        {visible.map((album, index) => {
          const offer = offers[index];
          const genre = genreOf(index);
          let detail: ReactNode;
          if (finds[index].pending || (offer && genres[index]?.isPending)) detail = "Looking it up on MusicBrainz…";
          else if (offer && genre) detail = <CandidateLine candidate={offer.candidate} sure={offer.sure} genre={genrePart(genre.genre, genre.from)} />;
          else detail = offer ? "MusicBrainz has no genre for it. Type one." : "Not found on MusicBrainz. Type one.";
          return (
            <AlbumRow
              key={album.id}
              album={album}
              ticked={ticked.has(album.id)}
              disabled={!valueOf(index)}
              onTick={() => setTicked((was) => toggle(was, album.id))}
              detail={detail}
              actions={
                <input
                  className="input clean-up-genre"
                  aria-label={`Genre of ${album.name}`}
                  placeholder="Genre"
                  maxLength={EditLimits.genre}
                  list="clean-up-genres"
                  value={typed[album.id] ?? (offer?.sure ? genre?.genre ?? "" : "")}
                  onChange={(event) => type(album, event.target.value)}
                />
              }
            />
          );
        })}
      </ul>
      <ShowMore shown={visible.length} total={albums.length} onMore={() => setShown(shown + PAGE_SIZE)} />
    </>
  );
}

const ANOTHER = "\u0000another";

function SpellingList({ groups, savedBatches, ticked, setTicked, open }: ListProps & { groups: SpellingGroup[]; savedBatches: number }) {
  const [picked, setPicked] = useState<Record<string, string>>({});
  const [typed, setTyped] = useTypedValues(savedBatches);
  const lookups = useQueries({ queries: groups.map((group) => spellingQuery(group.spellings[0].name)) });
  if (groups.length === 0) return <AllClear text="Each artist has one name." />;
  const running = lookups.filter((lookup) => lookup.isFetching).length;
  const keptName = (index: number) => {
    const group = groups[index];
    const choice = picked[group.key];
    if (choice === ANOTHER) return (typed[group.key] ?? "").trim().slice(0, EditLimits.text);
    const spelled = (lookups[index]?.data as { name?: string } | undefined)?.name;
    return choice ?? spelled ?? group.spellings[0].name;
  };
  const use = () => {
    const chosen = groups.map((group, index) => ({ group, keep: keptName(index) })).filter(({ group, keep }) => ticked.has(group.key) && keep);
    const lines = renameLines(chosen);
    open({
      title: "Use these names",
      note: "The album artist changes, and so does each song credited to the old name.",
      label: "Artist names",
      items: lines.map((line) => albumItem(line.album)),
      lines: lines.map((line, op) => ({ op, from: line.from, to: line.to })),
      fix: (index) => fixes.renameArtist(lines[index].album, lines[index].from, lines[index].to),
    });
  };
  return (
    <>
      {running > 0 && <p className="page-note clean-up-looking">Checking how MusicBrainz spells {countLabel(running, "artist")}.</p>}
      <TickBar
        count={groups.length}
        noun="artist"
        ticked={ticked.size}
        onSelectAll={() => setTicked(() => firstHundred(groups.map((group) => group.key)))}
        onClear={() => setTicked(() => new Set())}
        action="Use these names"
        onAction={use}
      />
      <ul className="clean-up-list">
        {groups.map((group, index) => {
          const answer = lookups[index]?.data as { name?: string; musicBrainzUrl?: string } | undefined;
          const keep = keptName(index);
          const choice = picked[group.key] ?? answer?.name ?? group.spellings[0].name;
          const options = [...new Set([...(answer?.name ? [answer.name] : []), ...group.spellings.map((spelling) => spelling.name)])];
          return (
            <li key={group.key} className="list-row clean-up-spelling">
              <input
                type="checkbox"
                className="clean-up-tick"
                aria-label={`Pick ${group.spellings[0].name}`}
                checked={ticked.has(group.key)}
                onChange={() => setTicked((was) => toggle(was, group.key))}
              />
              <div className="clean-up-names">
                <div className="toolbar">
                  <label htmlFor={`keep-${group.key}`}>Keep the name</label>
                  <select id={`keep-${group.key}`} className="select" value={choice} onChange={(event) => setPicked((was) => ({ ...was, [group.key]: event.target.value }))}>
                    {options.map((name) => (
                      <option key={name} value={name}>
                        {name === answer?.name ? `${name} (MusicBrainz)` : name}
                      </option>
                    ))}
                    <option value={ANOTHER}>Another name…</option>
                  </select>
                  {choice === ANOTHER && (
                    <input
                      className="input"
                      aria-label="Type the name to use"
                      placeholder="Type the name to use"
                      maxLength={EditLimits.text}
                      value={typed[group.key] ?? ""}
                      onChange={(event) => setTyped((was) => ({ ...was, [group.key]: event.target.value }))}
                    />
                  )}
                  {answer?.name && keep === answer.name && answer.musicBrainzUrl && (
                    <a href={answer.musicBrainzUrl} target="_blank" rel="noreferrer">
                      How MusicBrainz spells it
                    </a>
                  )}
                </div>
                <table className="clean-up-table">
                  <thead>
                    <tr>
                      <th scope="col">Now</th>
                      <th scope="col">After</th>
                    </tr>
                  </thead>
                  <tbody>
                    {group.spellings.map((spelling) => (
                      <tr key={spelling.name}>
                        <td>
                          <span className="batch-name">{spelling.name}</span>
                          <span className="page-note">
                            {countLabel(spelling.albums.length, "album")}: {spelling.albums.map((album) => album.name).join(", ")}
                          </span>
                        </td>
                        <td>{!keep ? "Type a name above" : keep === spelling.name ? <span className="page-note">No change</span> : keep}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </li>
          );
        })}
      </ul>
    </>
  );
}
