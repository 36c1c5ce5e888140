// The album editor's work without React: filling a planned release into the form, and saving the
// form as a short sequence of requests (the release, the album edit, each track edit) that stops at
// the first failure and says how many files were saved before it.
import { api } from "../api/methods";
import { countLabel } from "../services/format";
import { editErrorText } from "./edit_errors";
import { releaseSource, type ReleaseCandidate } from "./match";
import {
  albumChanges,
  albumForm,
  tagChanges,
  type AlbumChangeSet,
  type AlbumDetail,
  type AlbumForm,
  type EditableTrack,
  type PendingTags,
} from "./tag_fields";

export interface PlanEdit {
  name?: string | null;
  artist?: string | null;
  year?: number | null;
  genre?: string | null;
  tracks?: { id: string; title?: string | null; artist?: string | null; trackNo?: number | null; discNo?: number | null }[];
}

/** The plan request, its keys in sorted order as the service reads it. */
export function planBody(detail: AlbumDetail, form: AlbumForm, releaseMbid: string) {
  const year = /^\d{4}$/.test(form.year.trim()) ? Number(form.year.trim()) : null;
  return {
    artist: form.albumArtist.trim() || null,
    genre: form.genre.trim() || null,
    name: form.name.trim() || null,
    releaseMbid,
    tracks: detail.tracks.map((track) => ({
      discNo: track.discNo ?? null,
      duration: Math.max(0, Math.round(track.duration ?? 0)),
      id: track.id,
      title: track.title ?? "",
      trackNo: track.trackNo ?? null,
    })),
    year,
  };
}

const text = (value: number | null | undefined) => (value === null || value === undefined ? "" : String(value));

/** The form with a planned release merged in; a genre the form already has stays. */
export function mergePlan(form: AlbumForm, edit: PlanEdit | undefined, candidate: ReleaseCandidate): AlbumForm {
  const byId = new Map((edit?.tracks ?? []).map((track) => [track.id, track]));
  return {
    name: edit?.name ?? candidate.title,
    albumArtist: edit?.artist ?? candidate.artist ?? form.albumArtist,
    year: edit?.year ? String(edit.year) : form.year,
    genre: form.genre.trim() !== "" ? form.genre : edit?.genre ?? "",
    tracks: form.tracks.map((row) => {
      const planned = byId.get(row.id);
      if (!planned) return row;
      return {
        ...row,
        title: planned.title ?? row.title,
        artist: planned.artist ?? row.artist,
        trackNo: planned.trackNo !== undefined && planned.trackNo !== null ? text(planned.trackNo) : row.trackNo,
        discNo: planned.discNo !== undefined && planned.discNo !== null ? text(planned.discNo) : row.discNo,
      };
    }),
  };
}

/** Per album-scope key, the value every track shares when it is shared and not empty. */
export function albumTagBase(detail: AlbumDetail, keys: readonly string[]): Record<string, unknown> {
  const base: Record<string, unknown> = {};
  for (const key of keys) {
    const values = detail.tracks.map((track) => track.extra?.[key] ?? null);
    const first = values[0];
    if (first !== null && first !== "" && values.every((value) => value === first)) base[key] = first;
  }
  return base;
}

export interface SaveChanges extends AlbumChangeSet {
  /** Files the save rewrites. */
  files: number;
}

/** What a save would send: the form's changes plus the album tags; every track counts once tags change. */
export function saveChanges(detail: AlbumDetail, form: AlbumForm, pending: PendingTags, albumKeys: readonly string[], releaseApplied: boolean): SaveChanges {
  const changes = albumChanges(detail, form);
  const tags = tagChanges(pending, albumTagBase(detail, albumKeys));
  if (Object.keys(tags).length > 0) {
    changes.album = { ...(changes.album ?? {}), tags };
    changes.albumTrackIds = detail.tracks.map((track) => track.id);
  }
  const ids = new Set([...changes.albumTrackIds, ...changes.tracks.map((edit) => edit.id)]);
  return { ...changes, files: releaseApplied ? detail.tracks.length : ids.size };
}

export type TrackStatus = "writing" | "done" | "failed";

export interface SaveCallbacks {
  status: (text: string) => void;
  mark: (ids: readonly string[], status: TrackStatus) => void;
  detail: (detail: AlbumDetail) => void;
}

export interface SaveOutcome {
  ok: boolean;
  detail: AlbumDetail;
  saved: EditableTrack[];
  error?: string;
}

type EditApi = Pick<typeof api, "applyMatch" | "editAlbum" | "editTrack">;

/**
 * Saves the release (when one is applied), then the album edit, then each track edit, always with
 * the ids of the latest answer. Stops at the first failure.
 */
export async function saveAlbum(
  start: AlbumDetail,
  form: AlbumForm,
  pending: PendingTags,
  albumKeys: readonly string[],
  release: ReleaseCandidate | null,
  on: SaveCallbacks,
  client: EditApi = api,
): Promise<SaveOutcome> {
  let detail = start;
  const saved = new Map<string, EditableTrack>();
  const remember = (tracks: readonly EditableTrack[]) => tracks.forEach((track) => saved.set(track.id, track));
  const take = (next: AlbumDetail) => {
    detail = next;
    on.detail(next);
  };
  try {
    if (release) {
      const count = detail.tracks.length;
      on.status(`Adding ${release.title} from ${releaseSource(release.releaseMbid)} to ${countLabel(count, "file")}`);
      on.mark(detail.tracks.map((track) => track.id), "writing");
      const answer = await client.applyMatch(detail.album.id, release.releaseMbid);
      take(answer.album as AlbumDetail);
      remember(detail.tracks);
      on.mark(detail.tracks.map((track) => track.id), "done");
    }
    const changes = saveChanges(detail, release ? keepReleaseRows(form, detail) : form, pending, albumKeys, false);
    if (changes.album) {
      on.status(`Writing album tags into ${countLabel(changes.albumTrackIds.length, "file")}`);
      on.mark(changes.albumTrackIds, "writing");
      try {
        take((await client.editAlbum(detail.album.id, { ...changes.album })) as AlbumDetail);
      } catch (error) {
        on.mark(changes.albumTrackIds, "failed");
        throw error;
      }
      remember(detail.tracks);
      on.mark(changes.albumTrackIds, "done");
    }
    for (const [index, edit] of changes.tracks.entries()) {
      const current = detail.tracks.find((track) => track.id === edit.id);
      on.status(`Saving ${index + 1} of ${changes.tracks.length}: ${edit.input.title ?? current?.title ?? ""}`);
      on.mark([edit.id], "writing");
      let answer: EditableTrack;
      try {
        answer = (await client.editTrack(edit.id, edit.input)) as EditableTrack;
      } catch (error) {
        on.mark([edit.id], "failed");
        throw error;
      }
      saved.set(answer.id, answer);
      take({ ...detail, tracks: detail.tracks.map((track) => (track.id === edit.id ? { ...track, ...answer } : track)) });
      on.mark([edit.id], "done");
    }
    return { ok: true, detail, saved: [...saved.values()] };
  } catch (error) {
    const before = saved.size > 0 ? ` ${countLabel(saved.size, "file")} saved before this.` : "";
    return { ok: false, detail, saved: [...saved.values()], error: editErrorText(error) + before };
  }
}

// After the release is written, the rows keep what the user typed; numbers and ids follow the answer.
function keepReleaseRows(form: AlbumForm, detail: AlbumDetail): AlbumForm {
  const fresh = albumForm(detail);
  const typed = new Map(form.tracks.map((row) => [row.id, row]));
  return { ...form, tracks: fresh.tracks.map((row) => typed.get(row.id) ?? row) };
}
