// "Tags from MusicBrainz": the albums whose tags a release filled in, newest first, with what each
// match changed, so that the user can see it and put an album's own tags back from its page.
import { useQuery } from "@tanstack/react-query";
import { ArrowLeft } from "lucide-react";
import { useMemo, useState } from "react";
import { Link } from "react-router";
import { useDocumentTitle } from "../app/document_title";
import { albumsQuery, matchedAlbumsQuery } from "../cache/keys";
import { EmptyState } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { withLocalCopy, type CleanAlbum } from "./clean_up";
import { AlbumCover, AlbumName } from "./CleanUpKinds";
import { releaseLink, releaseSource } from "./match";
import { albumDifferences, changedSomething, discsMoved, matchSummary, numbersText, songPlace, type MatchedEntry, type SongFacts } from "./matched_albums";
import { appliedDate } from "./matched_line";
import "./edit.css";

export default function MatchedAlbumsPage() {
  useDocumentTitle("Tags from MusicBrainz");
  const matched = useQuery(matchedAlbumsQuery());
  const listing = useQuery(albumsQuery("name", "mine", null, "all", null));
  const [which, setWhich] = useState<"all" | "changed">("all");
  const entries = useMemo(() => {
    const local = (listing.data ?? []) as CleanAlbum[];
    return ((matched.data?.albums ?? []) as MatchedEntry[]).map((entry) => ({ ...entry, album: withLocalCopy(entry.album as CleanAlbum, local) }));
  }, [matched.data, listing.data]);
  const changed = entries.filter(changedSomething);
  const shown = which === "all" ? entries : changed;

  let body;
  if (matched.isPending) body = <PageLoading />;
  else if (matched.isError && !matched.data) body = <ErrorCard error={matched.error} onRetry={() => void matched.refetch()} />;
  else if (entries.length === 0) {
    body = (
      <EmptyState title="Nothing from MusicBrainz yet">
        <p>When an album gets its tags from MusicBrainz, filled in for you or picked by you in Find info, it shows here.</p>
      </EmptyState>
    );
  } else {
    body = (
      <>
        <div className="toolbar" role="group" aria-label="Which albums">
          <button type="button" className={which === "all" ? "chip is-on" : "chip"} aria-pressed={which === "all"} onClick={() => setWhich("all")}>
            All {entries.length.toLocaleString("en-US")}
          </button>
          <button type="button" className={which === "changed" ? "chip is-on" : "chip"} aria-pressed={which === "changed"} onClick={() => setWhich("changed")}>
            Changed {changed.length.toLocaleString("en-US")}
          </button>
        </div>
        {shown.length === 0 ? (
          <p className="page-note">MusicBrainz didn’t change anything in these albums.</p>
        ) : (
          <ul className="clean-up-list">
            {shown.map((entry) => (
              <MatchedRow key={`${entry.album.id}-${entry.appliedAt}`} entry={entry} />
            ))}
          </ul>
        )}
      </>
    );
  }

  return (
    <section className="page clean-up-page">
      <Link className="back-link" to="/clean-up">
        <ArrowLeft size={16} aria-hidden="true" /> Clean up
      </Link>
      <h2 className="page-title">Tags from MusicBrainz</h2>
      <p className="page-note">Albums that got their tags from MusicBrainz, newest first. To put an album’s own tags back, use Restore my tags on its page.</p>
      {body}
    </section>
  );
}

function MatchedRow({ entry }: { entry: MatchedEntry }) {
  const [open, setOpen] = useState(false);
  const album = entry.album;
  const source = releaseSource(entry.releaseMbid);
  const changed = changedSomething(entry);
  return (
    <li className="list-row matched-row">
      <AlbumCover album={album} />
      <div className="clean-up-names">
        <AlbumName album={album} />
        <p className="clean-up-detail muted-note">
          {entry.mode === "auto" ? "Filled in for you" : "You picked this release"} on {appliedDate(entry.appliedAt)}. {matchSummary(entry)}
          {discsMoved(entry) ? " Discs moved." : ""}
        </p>
        {open && <MatchChanges entry={entry} source={source} />}
      </div>
      <div className="clean-up-actions">
        {changed ? (
          <button type="button" className="button is-small" aria-expanded={open} onClick={() => setOpen(!open)}>
            Changes
          </button>
        ) : (
          <a href={releaseLink(entry.releaseMbid)} target="_blank" rel="noreferrer">
            {entry.releaseTitle} on {source}
          </a>
        )}
      </div>
    </li>
  );
}

const LABELS = { name: "Album", artist: "Album artist", year: "Year" } as const;

function MatchChanges({ entry, source }: { entry: MatchedEntry; source: string }) {
  const songs = entry.songs;
  return (
    <div className="matched-changes panel is-small">
      <p>
        From {entry.releaseTitle} on {source}
        {entry.coverAdded ? ". The cover came with it." : "."}
      </p>
      {albumDifferences(entry).map((key) => (
        <p key={key}>
          {LABELS[key]}: <s className="page-note">{String(entry.before?.[key] ?? "None")}</s> {String(entry.after?.[key] ?? "None")}
        </p>
      ))}
      {songs === null || songs === undefined ? (
        <p className="page-note">Matches made before October 24, 2026 didn’t keep each song’s details.</p>
      ) : songs.length === 0 ? (
        <p className="page-note">The songs’ titles, artists and numbers stayed the same.</p>
      ) : (
        <table className="clean-up-table">
          <thead>
            <tr>
              <th scope="col">#</th>
              <th scope="col">Before</th>
              <th scope="col">After</th>
            </tr>
          </thead>
          <tbody>
            {songs.map((song) => (
              <tr key={song.trackId}>
                <td>{songPlace(song.before)}</td>
                <td>
                  <SongSide song={song.before} other={song.after} />
                </td>
                <td>
                  <SongSide song={song.after} other={song.before} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function SongSide({ song, other }: { song: SongFacts; other: SongFacts }) {
  const numbers = song.trackNo !== other.trackNo || song.discNo !== other.discNo;
  return (
    <>
      <span className={song.title !== other.title ? "is-changed" : undefined}>{song.title}</span>
      {song.artist && <span className={song.artist !== other.artist ? "page-note is-changed" : "page-note"}> · {song.artist}</span>}
      {numbers && <span className="page-note is-changed"> {numbersText(song)}</span>}
    </>
  );
}
