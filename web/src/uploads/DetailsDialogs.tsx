// The two dialogs of an album picked for upload: "Edit details" (the album's names, year and
// genre, and every track's number, title and artist, each saying whether it still comes from the
// chosen release) and "Find details" (the album's lookup answers and a search, each release opened
// to say what using it would set).
import { useState } from "react";
import { api } from "../api/methods";
import { CandidateCard } from "../edit/MatchDialog";
import { releaseSource, type ReleaseCandidate, type UserTrack } from "../edit/match";
import { TagValueLists } from "../edit/TagInputs";
import { DialogFooter } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import {
  candidateSets, detailsForm, editFromForm, fileValue, holdsReleaseValue, releaseTitles, typedTrackNumber, yearProblem,
  type AlbumField, type DetailsForm,
} from "./details";
import type { FileTags } from "./file_tags";
import { findBody, type CardFacts, type CardLookup, type ReviewEdit } from "./lookup";
import "../edit/edit.css";

const NO_TAGS: ReadonlyMap<string, FileTags> = new Map();

export interface EditDetailsProps {
  facts: CardFacts;
  tags: ReadonlyMap<string, FileTags> | undefined;
  edit: ReviewEdit | undefined;
  /** The finished edit, or none when the album keeps what its files say. */
  onSave: (edit: ReviewEdit | undefined) => void;
  onClose: () => void;
}

const ALBUM_FIELDS: { field: AlbumField | "genre"; label: string; list?: string; narrow?: boolean }[] = [
  { field: "album", label: "Album" },
  { field: "albumArtist", label: "Album artist", list: "tag-values-albumArtist" },
  { field: "year", label: "Year", narrow: true },
  { field: "genre", label: "Genre", list: "tag-values-genre" },
];

export function EditDetailsDialog({ facts, tags = NO_TAGS, edit, onSave, onClose }: EditDetailsProps) {
  const [start] = useState<DetailsForm>(() => detailsForm(facts, tags, edit));
  const [form, setForm] = useState<DetailsForm>(start);
  const [release, setRelease] = useState(edit?.release);
  const source = release ? releaseSource(release.releaseMbid) : null;
  const titles = releaseTitles(facts, release);
  const year = yearProblem(form.year);
  const setRow = (path: string, change: Partial<DetailsForm["tracks"][number]>) =>
    setForm((current) => ({ ...current, tracks: current.tracks.map((row) => (row.path === path ? { ...row, ...change } : row)) }));
  const undo = () => {
    setRelease(undefined);
    setForm(detailsForm(facts, tags, undefined));
  };
  const save = () => {
    if (year) return;
    // Done without a change keeps the edit as it was (a match filled in by itself stays marked so).
    if (release === edit?.release && JSON.stringify(form) === JSON.stringify(start)) return onClose();
    onSave(editFromForm(form, facts, tags, release ? { ...edit, tracks: edit?.tracks ?? {}, release } : undefined));
    onClose();
  };
  const ownTitle = (path: string) => facts.tracks.find((track) => track.path === path)?.title ?? "";

  return (
    <Modal wide title="Edit details" onClose={onClose}>
      <TagValueLists />
      <form className="upload-details" noValidate onSubmit={(event) => { event.preventDefault(); save(); }}>
        <div className="upload-details-grid">
          {ALBUM_FIELDS.map(({ field, label, list }) => {
            const id = `upload-details-${field}`;
            const fromRelease = field !== "genre" && holdsReleaseValue(form, release, facts, field);
            const problem = field === "year" ? year : null;
            return (
              <div key={field} className="field">
                <label htmlFor={id}>{label}</label>
                <input id={id} value={form[field]} list={list} inputMode={field === "year" ? "numeric" : undefined}
                  maxLength={field === "year" ? 4 : field === "genre" ? 100 : 500} aria-invalid={problem ? true : undefined}
                  onChange={(event) => setForm({ ...form, [field]: event.target.value })} />
                {problem && <p className="field-error">{problem}</p>}
                {fromRelease && (
                  <p className="field-note">
                    From {source} ·{" "}
                    <button type="button" className="link-button" onClick={() => setForm({ ...form, [field]: fileValue(facts, field as AlbumField) })}>
                      Use your file's
                    </button>
                  </p>
                )}
              </div>
            );
          })}
        </div>
        <table className="edit-tracks upload-details-tracks">
          <thead>
            <tr>
              <th scope="col">#</th>
              <th scope="col">Title</th>
              <th scope="col">Artist</th>
              <th scope="col"><span className="visually-hidden">From</span></th>
            </tr>
          </thead>
          <tbody>
            {form.tracks.map((row, index) => {
              const fromRelease = titles.has(row.path) && titles.get(row.path) === row.title && row.title !== ownTitle(row.path);
              return (
                <tr key={row.path}>
                  <td>
                    <input aria-label={`Number of track ${index + 1}`} className="is-narrow" inputMode="numeric" maxLength={3} value={row.trackNo}
                      onChange={(event) => setRow(row.path, { trackNo: typedTrackNumber(event.target.value) })} />
                  </td>
                  <td>
                    <input aria-label={`Title of track ${index + 1}`} value={row.title} maxLength={500}
                      onChange={(event) => setRow(row.path, { title: event.target.value })} />
                  </td>
                  <td>
                    <input aria-label={`Artist of track ${index + 1}`} value={row.artist} maxLength={500} list="tag-values-artist"
                      placeholder={form.albumArtist} onChange={(event) => setRow(row.path, { artist: event.target.value })} />
                  </td>
                  <td>
                    {fromRelease ? (
                      <button type="button" className="chip upload-details-source" title="Go back to your file's title"
                        onClick={() => setRow(row.path, { title: ownTitle(row.path) })}>
                        {source}
                      </button>
                    ) : (
                      <span className="chip upload-details-source is-own">Your file</span>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <p className="field-note">Saved into the files' tags as they upload. You can still change them later.</p>
        <DialogFooter>
          <button type="button" className="button" onClick={undo}>Undo changes</button>
          <button type="button" className="button" onClick={onClose}>Cancel</button>
          <button type="submit" className="button is-primary" disabled={year !== null}>Done</button>
        </DialogFooter>
      </form>
    </Modal>
  );
}

export interface FindDetailsProps {
  facts: CardFacts;
  tags: ReadonlyMap<string, FileTags> | undefined;
  edit: ReviewEdit | undefined;
  lookup: CardLookup | undefined;
  /** The files bring a cover of their own. */
  hasCover: boolean;
  /** Asks the album's lookup again. */
  onRetry: () => void;
  onUse: (candidate: ReleaseCandidate) => void;
  onClose: () => void;
}

type Search = { query: string; state: "searching" } | { query: string; state: "done"; candidates: ReleaseCandidate[] } | { query: string; state: "failed" };

export function FindDetailsDialog({ facts, tags, edit, lookup, hasCover, onRetry, onUse, onClose }: FindDetailsProps) {
  const shown = detailsForm(facts, tags ?? NO_TAGS, edit);
  const [query, setQuery] = useState(shown.albumArtist ? `${shown.albumArtist} - ${shown.album}` : shown.album);
  const [search, setSearch] = useState<Search | null>(null);
  const [opened, setOpened] = useState(0);
  const userTracks: UserTrack[] = facts.tracks.map((track) => ({
    title: track.title, artist: tags?.get(track.path)?.artist ?? null, duration: track.duration ?? null,
    trackNo: track.trackNo ?? null, discNo: track.discNo ?? null,
  }));

  const run = async () => {
    const words = query.trim();
    if (!words) return;
    setSearch({ query: words, state: "searching" });
    setOpened(0);
    try {
      const answer = (await api.findReleases(findBody(facts, words))) as { candidates?: ReleaseCandidate[] } | null;
      setSearch({ query: words, state: "done", candidates: answer?.candidates ?? [] });
    } catch {
      setSearch({ query: words, state: "failed" });
    }
  };

  const reading = !tags;
  const looking = search?.state === "searching" || (!search && (!lookup || lookup.state === "looking"));
  const failed = search ? search.state === "failed" : lookup?.state === "failed";
  const candidates = search?.state === "done" ? search.candidates : !search && lookup?.state === "answered" ? lookup.candidates ?? [] : [];

  let listing: React.ReactNode;
  if (reading) listing = <p className="page-note">Reading your files</p>;
  else if (looking) listing = <p className="page-note">Looking across MusicBrainz for this album</p>;
  else if (failed) {
    listing = (
      <p className="page-note">
        The lookup didn't finish. Search again, or try the artist and album above.{" "}
        <button type="button" className="link-button" onClick={() => (search ? void run() : onRetry())}>Try again</button>
      </p>
    );
  } else if (candidates.length === 0) {
    listing = (
      <p className="page-note">
        Nothing found. Try the artist and album name, or paste a MusicBrainz or Discogs release link. You can also type the details yourself with the pencil.
      </p>
    );
  } else {
    listing = (
      <ul className="candidates">
        {candidates.map((candidate, index) => (
          <CandidateCard key={candidate.releaseMbid} candidate={candidate} tracks={userTracks} open={index === opened} applying={false}
            onOpen={() => setOpened(index)} onUse={() => { onUse(candidate); onClose(); }}>
            <div className="upload-sets">
              <h4>Use this sets</h4>
              <dl>
                {candidateSets(candidate, shown, facts, hasCover).map((line, row) => (
                  <div key={row}>
                    <dt>{line.label}</dt>
                    <dd>{line.value}</dd>
                  </div>
                ))}
              </dl>
              <p className="page-note">You can still change any of it with the pencil before you upload.</p>
            </div>
          </CandidateCard>
        ))}
      </ul>
    );
  }

  return (
    <Modal wide title="Find details" onClose={onClose}>
      <div className="match-dialog">
        <p className="page-note">
          Pick the release that matches your files. Its album, artist, year and track titles fill in here, and its cover is added once the album is in your library.
        </p>
        <form className="match-search" onSubmit={(event) => { event.preventDefault(); void run(); }}>
          <label className="visually-hidden" htmlFor="upload-find-query">Search releases</label>
          <input id="upload-find-query" className="edit-input" placeholder="Artist - Album, or a release link" value={query}
            onChange={(event) => setQuery(event.target.value)} />
          <button type="submit" className="button" disabled={!query.trim() || search?.state === "searching"}>Search</button>
        </form>
        {!reading && !looking && !failed && <h3 className="upload-find-heading">{search ? `Results for “${search.query}”` : "Best matches"}</h3>}
        {listing}
      </div>
      <DialogFooter>
        <button type="button" className="button" onClick={onClose}>Cancel</button>
      </DialogFooter>
    </Modal>
  );
}
