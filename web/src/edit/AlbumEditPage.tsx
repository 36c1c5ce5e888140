// The album editor at /albums/:id/edit: the album's details and every track's title, artist and
// numbers in one form, optionally filled from a MusicBrainz release first, saved as a short
// sequence of requests. Albums on this computer and in the Kestle take the same path.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, CircleAlert, Loader2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { Link, useLocation, useNavigate, useParams } from "react-router";
import { isNotFound } from "../api/client";
import { artUrl } from "../api/media";
import { api } from "../api/methods";
import { documentTitle, useDocumentTitle } from "../app/document_title";
import { afterMatchRejected, afterTagEdit, onTagsEdited } from "../cache/invalidation";
import { albumMatchQuery, albumQuery } from "../cache/keys";
import { NotFoundPage } from "../pages/NotFoundPage";
import { countLabel } from "../services/format";
import { toast } from "../services/toast";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { mergePlan, planBody, saveAlbum, saveChanges, type PlanEdit, type TrackStatus } from "./album_save";
import { MatchDialog } from "./MatchDialog";
import { albumMoved } from "./moved_albums";
import { matchErrorText, releaseSource, type ReleaseCandidate } from "./match";
import { openReplaceCover } from "./replace_cover";
import { MoreTags, TagFieldsEditor, TagValueLists } from "./TagInputs";
import {
  ALBUM_TAG_KEYS,
  albumForm,
  setFieldCount,
  sharedTagValue,
  tagErrors,
  validateAlbumForm,
  type AlbumDetail,
  type AlbumForm,
  type PendingTags,
  type TrackForm,
} from "./tag_fields";
import "./edit.css";

const STATUS_LABEL: Record<TrackStatus, string> = { writing: "Saving", done: "Saved", failed: "Not saved" };

function StatusMark({ status }: { status?: TrackStatus }) {
  if (!status) return <span className="track-status" />;
  const icon =
    status === "writing" ? <Loader2 size={16} className="spin" /> : status === "done" ? <Check size={16} /> : <CircleAlert size={16} />;
  return (
    <span className={`track-status is-${status}`} title={STATUS_LABEL[status]} role="img" aria-label={STATUS_LABEL[status]}>
      {icon}
    </span>
  );
}

function Field({
  id,
  label,
  value,
  error,
  onChange,
  ...input
}: {
  id: string;
  label: string;
  value: string;
  error?: string;
  onChange: (value: string) => void;
} & Omit<React.InputHTMLAttributes<HTMLInputElement>, "onChange" | "value">) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input id={id} value={value} aria-invalid={error ? true : undefined} onChange={(event) => onChange(event.target.value)} {...input} />
      {error && <p className="field-error">{error}</p>}
    </div>
  );
}

type AlbumSummary = AlbumDetail["album"];

/**
 * The cover's summary: the one with the newest cover among the editor's own copy (a save answers
 * with the album), the album as last fetched, and a cover saved from the cover dialog meanwhile
 * (which refreshes only the fetched copy, and a service may answer it before its cover counts).
 */
function freshestAlbum(own: AlbumSummary, fetched: AlbumSummary, savedArt: number | null): AlbumSummary {
  const candidates = [own, fetched, ...(savedArt === null ? [] : [{ ...fetched, hasArt: true, artVersion: savedArt }])];
  return candidates.reduce((best, next) => (Number(next.artVersion ?? 0) >= Number(best.artVersion ?? 0) ? next : best));
}

function Editor({ start, fetched }: { start: AlbumDetail; fetched: AlbumSummary }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const location = useLocation();
  const match = useQuery(albumMatchQuery(start.album.id));
  const [detail, setDetail] = useState(start);
  const [form, setForm] = useState<AlbumForm>(() => albumForm(start));
  const [pending, setPending] = useState<PendingTags>({});
  const [submitted, setSubmitted] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingNow = useRef(false);
  const [statuses, setStatuses] = useState<Record<string, TrackStatus>>({});
  const [statusText, setStatusText] = useState("");
  const [errorText, setErrorText] = useState<string | null>(null);
  const [applied, setApplied] = useState<ReleaseCandidate | null>(null);
  const [planning, setPlanning] = useState<ReleaseCandidate | null>(null);
  const planCounter = useRef(0);
  const [matchOpen, setMatchOpen] = useState(false);
  const [sameArtist, setSameArtist] = useState("");
  const [sameDisc, setSameDisc] = useState("");
  const [savedArt, setSavedArt] = useState<number | null>(null);
  useEffect(
    () =>
      onTagsEdited(({ artChanged }) => {
        const art = artChanged?.find((change) => change.albumId === start.album.id);
        if (art) setSavedArt((before) => Math.max(before ?? 0, art.artVersion));
      }),
    [start.album.id],
  );

  const albumName = detail.album.name ?? "";
  useDocumentTitle(albumName ? `Edit ${albumName}` : "Edit album");
  const errors = validateAlbumForm(form);
  const tagProblems = tagErrors(pending);
  const shownErrors = submitted ? errors : {};
  const changes = useMemo(() => saveChanges(detail, form, pending, ALBUM_TAG_KEYS, applied !== null), [detail, form, pending, applied]);
  const changed = applied !== null || changes.files > 0;
  // A value that really changes counts for the buttons, and so does one that won't pass, so that
  // saving can say why; typing a value back to what it was, or blanks around it, is no change.
  const dirty = changed || Object.keys(errors).length > 0 || Object.keys(tagProblems).length > 0;
  const extras = detail.tracks.map((track) => track.extra ?? null);

  useEffect(() => {
    if (!dirty && !saving) return;
    const ask = (event: BeforeUnloadEvent) => event.preventDefault();
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, [dirty, saving]);

  const useRelease = async (candidate: ReleaseCandidate) => {
    setMatchOpen(false);
    setErrorText(null);
    setPlanning(candidate);
    const counter = ++planCounter.current;
    try {
      const answer = await api.releasePlan(planBody(detail, form, candidate.releaseMbid));
      if (counter !== planCounter.current) return;
      setPlanning(null);
      setApplied(candidate);
      setForm((current) => mergePlan(current, answer?.edit as PlanEdit | undefined, candidate));
    } catch (error) {
      if (counter !== planCounter.current) return;
      setPlanning(null);
      setErrorText(matchErrorText(error));
    }
  };

  // A release chosen with "Use this" on the album page or the stage is filled in once.
  const entryRelease = (location.state as { release?: ReleaseCandidate } | null)?.release;
  const entryUsed = useRef(false);
  useEffect(() => {
    if (!entryRelease || entryUsed.current) return;
    entryUsed.current = true;
    void useRelease(entryRelease);
  }); // eslint-disable-line react-hooks/exhaustive-deps

  const undoRelease = () => {
    planCounter.current++;
    setPlanning(null);
    setApplied(null);
    setForm(albumForm(detail));
  };

  const setRow = (id: string, change: Partial<TrackForm>) =>
    setForm((current) => ({ ...current, tracks: current.tracks.map((row) => (row.id === id ? { ...row, ...change } : row)) }));
  const setAll = (change: (row: TrackForm, index: number) => Partial<TrackForm>) =>
    setForm((current) => ({ ...current, tracks: current.tracks.map((row, index) => ({ ...row, ...change(row, index) })) }));

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    setSubmitted(true);
    if (savingNow.current || planning) return;
    if (Object.keys(errors).length > 0 || Object.keys(tagProblems).length > 0) {
      setErrorText("Check the highlighted fields.");
      return;
    }
    if (!changed) return;
    savingNow.current = true;
    setSaving(true);
    setErrorText(null);
    setStatuses({});
    try {
      const outcome = await saveAlbum(detail, form, pending, ALBUM_TAG_KEYS, applied, {
        status: setStatusText,
        mark: (ids, status) => setStatuses((current) => ({ ...current, ...Object.fromEntries(ids.map((id) => [id, status])) })),
        detail: setDetail,
      });
      const album = outcome.detail.album;
      albumMoved(detail.album.id, album.id);
      const artChanged = album.hasArt ? [{ albumId: album.id, artVersion: Number(album.artVersion ?? 0) }] : [];
      if (outcome.saved.length > 0 || outcome.ok) await afterTagEdit(client, { tracks: outcome.saved, artChanged });
      if (outcome.ok) {
        setApplied(null);
        toast(`Saved ${album.name ?? albumName}`);
        navigate(`/albums/${encodeURIComponent(album.id)}`, { replace: true });
      } else {
        if (applied && outcome.saved.length > 0) setApplied(null);
        setErrorText(outcome.error ?? "Something went wrong");
      }
    } finally {
      savingNow.current = false;
      setSaving(false);
      setStatusText("");
    }
  };

  let footer: React.ReactNode;
  if (planning) footer = <p className="edit-footer-line">Lining up the songs with {planning.title}</p>;
  else if (saving) footer = <p className="edit-footer-line" role="status">{statusText}</p>;
  else if (errorText) footer = <p className="edit-footer-line form-error" role="alert">{errorText}</p>;
  else if (applied)
    footer = (
      <p className="edit-footer-line">
        Filled in from {applied.title}. Check or change anything, then save. Its cover and MusicBrainz link are added too.{" "}
        <button type="button" className="link-button" onClick={undoRelease}>
          Undo
        </button>
      </p>
    );
  else if (changed)
    footer = (
      <p className="edit-footer-line">
        {countLabel(changes.files, "file")} will be rewritten. Each one is checked before it replaces the old one.
      </p>
    );
  else footer = <p className="edit-footer-line page-note">No changes yet.</p>;

  const album = freshestAlbum(detail.album, fetched, savedArt);
  const coverAlbum = {
    id: album.id,
    name: album.name ?? "",
    artist: album.artist ?? "",
    hasArt: Boolean(album.hasArt),
    artVersion: Number(album.artVersion ?? 0),
    trackCount: detail.tracks.length,
    location: typeof album.location === "string" ? album.location : null,
  };
  return (
    <section className="page album-edit">
      <TagValueLists />
      <header className="album-edit-header">
        <button type="button" className="album-edit-cover" onClick={() => openReplaceCover(coverAlbum)} aria-label={`Replace the cover of ${albumName}`}>
          {album.hasArt ? <img src={artUrl(album.id, 256, coverAlbum.artVersion)} alt="" /> : <span className="album-edit-cover-empty" />}
        </button>
        <div>
          <p className="page-tag">Album</p>
          <h2 className="page-title">Edit album</h2>
          <p className="page-note">
            {albumName} · {countLabel(detail.tracks.length, "track")}
          </p>
          <div className="page-actions">
            <button type="button" className="button" onClick={() => openReplaceCover(coverAlbum)}>
              Change cover
            </button>
            <button type="button" className="button" title="Look this album up on MusicBrainz" onClick={() => setMatchOpen(true)}>
              Find details
            </button>
          </div>
        </div>
      </header>

      <form className="album-edit-form" onSubmit={(event) => void save(event)} noValidate>
        <div className="edit-grid">
          <Field id="edit-name" label="Album" value={form.name} error={shownErrors.name} onChange={(name) => setForm({ ...form, name })} />
          <Field
            id="edit-album-artist"
            label="Album artist"
            value={form.albumArtist}
            error={shownErrors.albumArtist}
            list="tag-values-albumArtist"
            onChange={(albumArtist) => setForm({ ...form, albumArtist })}
          />
          <Field id="edit-year" label="Year" value={form.year} error={shownErrors.year} inputMode="numeric" onChange={(year) => setForm({ ...form, year })} />
          <Field id="edit-genre" label="Genre" value={form.genre} error={shownErrors.genre} list="tag-values-genre" onChange={(genre) => setForm({ ...form, genre })} />
        </div>
        <MoreTags scope="album" count={setFieldCount("album", extras)}>
          <TagFieldsEditor
            scope="album"
            prefix="album-tag"
            pending={pending}
            shared={(key) => sharedTagValue(extras, key)}
            errors={submitted ? tagProblems : {}}
            onChange={setPending}
          />
        </MoreTags>

        <fieldset className="same-for-all">
          <legend>Same for every track</legend>
          <div className="same-row">
            <label className="muted-note" htmlFor="same-artist">Artist</label>
            <input
              id="same-artist"
              value={sameArtist}
              list="tag-values-artist"
              placeholder={form.albumArtist}
              onChange={(event) => setSameArtist(event.target.value)}
              onKeyDown={(event) => {
                if (event.key !== "Enter") return;
                event.preventDefault();
                setAll(() => ({ artist: sameArtist.trim() || form.albumArtist }));
              }}
            />
            <button
              type="button"
              className="button is-small"
              aria-label="Apply the artist to every track"
              onClick={() => setAll(() => ({ artist: sameArtist.trim() || form.albumArtist }))}
            >
              Apply
            </button>
          </div>
          <div className="same-row">
            <label className="muted-note" htmlFor="same-disc">Disc</label>
            <input id="same-disc" className="is-narrow" value={sameDisc} inputMode="numeric" maxLength={3} onChange={(event) => setSameDisc(event.target.value)} />
            <button type="button" className="button is-small" aria-label="Apply the disc to every track" onClick={() => setAll(() => ({ discNo: sameDisc.trim() }))}>
              Apply
            </button>
          </div>
          <button type="button" className="button is-small" onClick={() => setAll((_, index) => ({ trackNo: String(index + 1) }))}>
            Number 1 to {form.tracks.length} in order
          </button>
        </fieldset>

        <table className="edit-tracks">
          <thead>
            <tr>
              <th scope="col">Disc</th>
              <th scope="col">#</th>
              <th scope="col">Title</th>
              <th scope="col">Artist</th>
              <th scope="col">
                <span className="visually-hidden">Saved</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {form.tracks.map((row, index) => {
              const error = (key: string) => shownErrors[`${row.id}.${key}`];
              const cell = (key: keyof TrackForm, label: string, extra: React.InputHTMLAttributes<HTMLInputElement> = {}) => (
                <td>
                  <input
                    aria-label={`${label} of track ${index + 1}`}
                    value={row[key]}
                    aria-invalid={error(key) ? true : undefined}
                    title={error(key)}
                    onChange={(event) => setRow(row.id, { [key]: event.target.value })}
                    {...extra}
                  />
                  {error(key) && <p className="field-error">{error(key)}</p>}
                </td>
              );
              return (
                <tr key={row.id} className={statuses[row.id] === "failed" ? "is-failed" : undefined} data-track={row.id}>
                  {cell("discNo", "Disc", { inputMode: "numeric", className: "is-narrow" })}
                  {cell("trackNo", "Number", { inputMode: "numeric", className: "is-narrow" })}
                  {cell("title", "Title")}
                  {cell("artist", "Artist", { list: "tag-values-artist" })}
                  <td>
                    <StatusMark status={statuses[row.id]} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>

        <div className="sticky-bar">
          {footer}
          <div className="form-actions">
            <Link className="button" to={`/albums/${encodeURIComponent(album.id)}`}>
              {dirty ? "Cancel" : "Back"}
            </Link>
            <button type="submit" className="button is-primary" disabled={saving || !dirty || planning !== null}>
              {saving ? "Saving" : "Save changes"}
            </button>
          </div>
        </div>
      </form>

      {matchOpen && (
        <MatchDialog
          albumId={album.id}
          albumName={albumName}
          albumArtist={album.artist ?? null}
          tracks={detail.tracks.map((track) => ({
            title: track.title ?? "",
            artist: track.artist ?? null,
            albumArtist: track.albumArtist,
            duration: track.duration ?? null,
            trackNo: track.trackNo ?? null,
            discNo: track.discNo ?? null,
          }))}
          state={match.data}
          onUse={(candidate) => void useRelease(candidate)}
          onReject={async () => {
            const answer = await api.rejectMatch(album.id);
            await afterMatchRejected(client, album.id, answer);
            toast("Dismissed. This album won’t be looked up again.");
          }}
          onClose={() => setMatchOpen(false)}
        />
      )}
      {planning && <span className="visually-hidden">Planning {releaseSource(planning.releaseMbid)}</span>}
    </section>
  );
}

export default function AlbumEditPage() {
  const { id = "" } = useParams();
  const detail = useQuery({ ...albumQuery(id), refetchInterval: false, refetchOnWindowFocus: false });
  // The window says what opens at once, not the page before it; the editor names the album once loaded.
  useEffect(() => {
    if (detail.isPending) document.title = documentTitle("Edit album");
  }, [detail.isPending]);
  if (detail.isPending) return <PageLoading />;
  if (detail.isError && !detail.data) {
    if (isNotFound(detail.error)) return <NotFoundPage what="album" />;
    return <ErrorCard error={detail.error} onRetry={() => void detail.refetch()} />;
  }
  const data = detail.data as AlbumDetail | undefined;
  if (!data?.album || data.album.owner) return <NotFoundPage what="album" />;
  return <Editor key={data.album.id} start={{ album: data.album, tracks: data.tracks ?? [] }} fetched={data.album} />;
}
