// What the ripper screen reads from the program's ripper, settings and upload commands and events.
// Only the fields the screen touches are named; the rest of a record passes through unchanged.

export interface Drive {
  id: string;
  vendor: string;
  product: string;
  revision: string;
  hasDisc: boolean;
}

export interface DiscTrack {
  number: number;
  seconds: number;
  preEmphasis: boolean;
}

export interface TrackMeta {
  number: number;
  title: string;
  [field: string]: unknown;
}

export interface AlbumMeta {
  source: "musicbrainz" | "cdtext" | "manual";
  close: boolean;
  releaseId: string | null;
  title: string;
  artist: string;
  date: string | null;
  originalDate: string | null;
  country: string | null;
  genre: string | null;
  label: string | null;
  catalogNumber: string | null;
  tracks: TrackMeta[];
  [field: string]: unknown;
}

export interface LoadedDisc {
  drive: string;
  discId: string;
  tracks: DiscTrack[];
  albums: AlbumMeta[];
  online: boolean;
  ctdbRips: number;
}

export type TrackOutcome =
  | { kind: "verified"; matches: number }
  | { kind: "readTwice" }
  | { kind: "problems" }
  | { kind: "unchecked" };

export interface RipTrackResult {
  number: number;
  file: string;
  outcome: TrackOutcome;
  bytes: number;
}

export interface RipReport {
  folder: string;
  tracks: RipTrackResult[];
  dr: number | null;
}

export interface RipSettings {
  folder: string;
  format: string;
  quality: { mp3: string; aacKbps: number; [field: string]: unknown };
  readSpeed: number | null;
  ejectWhenDone: boolean;
  ripOnInsert: boolean;
  addToSonvella: boolean;
  autoplayOffered: boolean;
  offsets: Record<string, number>;
  [field: string]: unknown;
}

export type TrackStep = "waiting" | "reading" | "checking" | "rereading" | "saving";

export type RipProgress =
  | { type: "spinningUp" }
  | { type: "verifying" }
  | { type: "plan"; recheck: number[] }
  | { type: "track"; number: number; step: Exclude<TrackStep, "waiting">; fraction: number; slow: boolean }
  | { type: "trackDone"; track: RipTrackResult };

export type RipFinished = { type: "done"; report: RipReport } | { type: "failed"; message: string } | { type: "stopped" };

export interface RipTrackProgress {
  step: TrackStep;
  /** How much of the first read is done, 0..1. */
  read: number;
  /** How much of the second read is done, 0..1. */
  check: number;
  fraction: number;
  slow: boolean;
  outcome?: TrackOutcome;
}

export type RipPhase = "spinning" | "verifying" | "reading" | "after";

export type ScreenState = "starting" | "noDrive" | "empty" | "loading" | "ready" | "error" | "ripping" | "done";

/** The drive's name, also the key of its read offset: vendor and product, else its id. */
export function driveName(drive: Pick<Drive, "id" | "vendor" | "product">): string {
  const name = `${drive.vendor ?? ""} ${drive.product ?? ""}`.trim();
  return name === "" ? drive.id : name;
}

/**
 * The latest rip as the program keeps it (`rip_record`): what it was started with, each track's
 * latest step and progress, and once it ended its outcome and how far its upload got.
 */
export interface RipRecord {
  /** Counts the rips since the program started. */
  rip: number;
  running: boolean;
  /** A disc was loaded after the rip ended: its screen no longer stands for what is in the drive. */
  discLoadedSince: boolean;
  drive: Drive;
  disc: LoadedDisc | null;
  album: AlbumMeta;
  tracks: number[];
  settings: Pick<RipSettings, "folder" | "format"> & { quality: { mp3: string; aacKbps: number } };
  phase: RipPhase;
  recheck: number[] | null;
  progress: (Omit<RipTrackProgress, "outcome"> & { number: number; outcome: TrackOutcome | null })[];
  finished: RipFinished | null;
  upload: RipUploadState;
}

export type RipUploadState =
  | { kind: "idle" }
  | { kind: "sending"; sent: number; total: number }
  | { kind: "done"; added: number; skipped: number }
  | { kind: "failed"; message: string };
