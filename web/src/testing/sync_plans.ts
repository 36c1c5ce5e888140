// Small sync plans and manifests for the sync's unit tests.
import { emptyManifest, type SyncManifest } from "../sync/files";
import type { PlanTrack, SyncPlan } from "../sync/plan";

export function track(id: string, album = "al1", size = 100, extra: Partial<PlanTrack> = {}): PlanTrack {
  return {
    trackId: id,
    albumId: album,
    path: `Music/Artist/${album}/${id}.flac`,
    size,
    exactSize: true,
    streamUrl: `/api/stream/${id}`,
    sha256: `sha-${id}`,
    variant: "original",
    ...extra,
  };
}

export function plan(tracks: PlanTrack[], extra: Partial<SyncPlan> = {}): SyncPlan {
  return {
    account: "acc",
    audio: "original",
    tracks,
    covers: [],
    playlists: [],
    skipped: [],
    totals: { tracks: tracks.length, albums: 1, bytes: 0, converted: 0, covers: 0, playlists: 0 },
    ...extra,
  };
}

/** A manifest that records each track as written at its planned path. */
export function recorded(tracks: PlanTrack[]): SyncManifest {
  const manifest = emptyManifest("acc");
  for (const t of tracks) manifest.tracks[t.trackId] = { path: t.path, sha256: t.sha256, variant: t.variant, size: t.size };
  return manifest;
}

