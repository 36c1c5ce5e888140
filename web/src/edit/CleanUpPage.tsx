// The clean-up page: looks through the user's own albums, here and in the Kestle, for missing info,
// covers, years and genres, names spelled two ways and better copies, and hands each kind's fixes
// to the batch dialog, whose runner can put a batch back right after.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Sparkles } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Link, useSearchParams } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { albumsQuery, betterCopiesQuery, matchedAlbumsQuery, needsInfoQuery } from "../cache/keys";
import { commandErrorText, libraryAddFolder, libraryRescan } from "../native/commands";
import { storage } from "../services/storage";
import { toast } from "../services/toast";
import { EmptyState } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { RunnerStatusBar, useBatchRunner } from "./BatchDialog";
import { shownOffers, type BetterCopyOffer } from "./better_copies";
import {
  KINDS,
  PLACE_KEY,
  albumKinds,
  albumsPhrase,
  checkDetail,
  checkHeadline,
  checkedWhen,
  isKind,
  ownAlbums,
  passesPlace,
  withLocalCopy,
  type CleanAlbum,
  type CleanUpKind,
  type CleanUpPlace,
  type Suggestion,
} from "./clean_up";
import { KindPanel, type NeedsEntry } from "./CleanUpKinds";
import "./edit.css";

/** The lookups a batch leaves alone, so that its suggestions are not looked up again. */
const LOOKUPS = new Set(["cover-options", "clean-up-match", "clean-up-genres", "clean-up-spelling"]);

const PLACES: { value: CleanUpPlace; label: string }[] = [
  { value: "all", label: "All" },
  { value: "computer", label: "On this computer" },
  { value: "kestle", label: "Kestle" },
];

function readPlace(search: URLSearchParams): CleanUpPlace {
  const value = search.get("place") ?? storage.get(PLACE_KEY);
  return value === "computer" || value === "kestle" ? value : "all";
}

export default function CleanUpPage() {
  useDocumentTitle("Clean up");
  const client = useQueryClient();
  const { own } = useSession();
  const [search, setSearch] = useSearchParams();
  const place = readPlace(search);
  const listing = useQuery(albumsQuery("name", "mine", null, "all", null));
  const needs = useQuery(needsInfoQuery());
  const better = useQuery({ ...betterCopiesQuery(null, null), enabled: place !== "computer" && !own });
  const matched = useQuery(matchedAlbumsQuery());
  const runner = useBatchRunner(() => client.invalidateQueries({ predicate: (query) => !LOOKUPS.has(String(query.queryKey[0])) }));
  const [checking, setChecking] = useState(false);
  const [checkedAt, setCheckedAt] = useState(() => Date.now());
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);

  const all = useMemo(() => ownAlbums((listing.data ?? []) as CleanAlbum[]), [listing.data]);
  const albums = useMemo(() => all.filter((album) => passesPlace(album, place)), [all, place]);
  const kinds = useMemo(() => albumKinds(albums), [albums]);
  const needsEntries = useMemo<NeedsEntry[]>(() => {
    const list = ((needs.data?.albums ?? []) as { album: CleanAlbum; suggestions?: Suggestion[] }[]).filter((entry) => (entry.suggestions ?? []).length > 0);
    return list
      .map((entry) => ({ album: withLocalCopy(entry.album, all), kestleId: entry.album.id, suggestions: entry.suggestions as NeedsEntry["suggestions"] }))
      .filter((entry) => passesPlace(entry.album, place));
  }, [needs.data, all, place]);
  const offers = place === "computer" || own ? [] : shownOffers(((better.data?.albums ?? []) as BetterCopyOffer[]));
  const counts: Record<CleanUpKind, number> = {
    needs_info: needsEntries.length,
    missing_cover: listing.data ? kinds.missing_cover.length : 0,
    missing_year: listing.data ? kinds.missing_year.length : 0,
    missing_genre: listing.data ? kinds.missing_genre.length : 0,
    artist_spellings: listing.data ? kinds.artist_spellings.length : 0,
    better_copies: offers.length,
  };
  const shownKinds = KINDS.filter((info) => info.kind !== "better_copies" || (place !== "computer" && !own));
  const asked = search.get("kind");
  const kind: CleanUpKind =
    isKind(asked) && shownKinds.some((info) => info.kind === asked)
      ? asked
      : shownKinds.find((info) => counts[info.kind] > 0)?.kind ?? "needs_info";
  const things = Object.values(counts).reduce((sum, n) => sum + n, 0);
  const loading = checking || listing.isFetching || needs.isFetching || better.isFetching;
  useEffect(() => {
    if (!loading) setCheckedAt(Date.now());
  }, [loading]);

  const choosePlace = (value: CleanUpPlace) => {
    if (value === "all") storage.remove(PLACE_KEY);
    else storage.set(PLACE_KEY, value);
    setSearch(value === "all" ? {} : { place: value }, { replace: true });
  };
  const chooseKind = (value: CleanUpKind) => {
    const next: Record<string, string> = { kind: value };
    if (search.get("place")) next.place = search.get("place")!;
    setSearch(next, { replace: true });
  };
  const checkAgain = async () => {
    setChecking(true);
    try {
      await libraryRescan().catch(() => undefined);
      await Promise.all([listing.refetch(), needs.refetch(), place !== "computer" ? better.refetch() : null]);
    } finally {
      setChecking(false);
    }
  };

  if (listing.isPending) return <PageLoading />;
  if (listing.isError && !listing.data) {
    return (
      <section className="page clean-up-page">
        <h2 className="page-title">Clean up</h2>
        <ErrorCard error={listing.error} onRetry={() => void listing.refetch()} />
      </section>
    );
  }
  if (all.length === 0) return <NothingToCheck />;

  const matchedCount = ((matched.data?.albums ?? []) as unknown[]).length;
  const albumsText = albumsPhrase(albums, place);
  return (
    <section className="page clean-up-page">
      <header className="page-header">
        <div>
          <h2 className="page-title">Clean up</h2>
          <p className="page-note">
            Things in your library that could use a fix. Pick the ones you want, check the changes, then save them. You can undo a batch right after.
          </p>
        </div>
        {matchedCount > 0 && (
          <div className="page-actions">
            <Link className="button" to="/clean-up/musicbrainz" title="What MusicBrainz changed in each album">
              Tags from MusicBrainz <span className="chip">{matchedCount.toLocaleString("en-US")}</span>
            </Link>
          </div>
        )}
      </header>

      {!own && (
        <div className="toolbar clean-up-places" role="group" aria-label="Which music to check">
          {PLACES.map((option) => (
            <button
              key={option.value}
              type="button"
              className={place === option.value ? "chip is-on" : "chip"}
              aria-pressed={place === option.value}
              onClick={() => choosePlace(option.value)}
            >
              {option.label}
            </button>
          ))}
        </div>
      )}

      <div className="panel clean-up-check" aria-live="polite">
        <Sparkles size={22} aria-hidden="true" className="clean-up-check-icon" />
        <div className="clean-up-check-text">
          <p className="clean-up-check-headline">{checkHeadline(loading, things, place)}</p>
          <p className="page-note">{checkDetail(loading, albumsText, things, checkedWhen(checkedAt, now))}</p>
        </div>
        <button type="button" className="button" disabled={loading} onClick={() => void checkAgain()}>
          Check again
        </button>
      </div>
      <RunnerStatusBar runner={runner} />

      <div className="tabs clean-up-tabs" role="tablist" aria-label="Kinds of fixes">
        {shownKinds.map((info) => (
          <button
            key={info.kind}
            type="button"
            role="tab"
            className="tab"
            aria-selected={kind === info.kind}
            onClick={() => chooseKind(info.kind)}
          >
            {info.tab} <span className="chip">{counts[info.kind].toLocaleString("en-US")}</span>
          </button>
        ))}
      </div>
      <div role="tabpanel">
        <KindPanel
          key={`${kind}-${place}`}
          kind={kind}
          needs={needs}
          needsEntries={needsEntries}
          groups={kinds}
          runner={runner}
        />
      </div>
    </section>
  );
}

function NothingToCheck() {
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const add = async () => {
    setBusy(true);
    try {
      if (await libraryAddFolder()) await client.invalidateQueries();
    } catch (error) {
      toast(commandErrorText(error), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="page clean-up-page">
      <h2 className="page-title">Clean up</h2>
      <EmptyState title="Nothing to check yet">
        <p>
          Clean up looks through the music in your Kestle and in the folders you add on this computer for missing covers, years and genres, names spelled two
          ways and more. Add some music and it checks it for you.
        </p>
        <div className="button-row">
          <Link className="button is-primary" to="/upload">
            Upload music
          </Link>
          <button type="button" className="button" disabled={busy} onClick={() => void add()}>
            Add a folder
          </button>
        </div>
      </EmptyState>
    </section>
  );
}
