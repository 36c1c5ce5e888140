// The page's upload list (one per page): sorts picked files into music, folder art and files that
// stay behind, hashes music one file at a time, asks the service in batches which hashes it already
// holds, uploads the rest three at a time, and keeps the unfinished list and the hashes in local
// storage so that a reloaded page can say what did not finish and resume it.
import type { KeyValueStore } from "../services/storage";
import { albumKeyOf, fileKind, isIgnoredPath, isZipPath } from "./file_kinds";
import { WorkerBroke } from "./hasher";
import { isActive, uploadReducer, type UploadAction, type UploadItem, type UploadResult } from "./items";
import type { UploadEnd } from "./tus";

export const PENDING_KEY = "sonvella.uploads.pending";
export const HASHES_KEY = "sonvella.uploads.hashes";
const PENDING_LIMIT = 5000;
const HASH_LIMIT = 5000;
export const UPLOADS_AT_ONCE = 3;
export const CHECK_BATCH = 200;
const CHECK_WAIT = 400;
const REFRESH_WAIT = 3000;

export interface PickedFile {
  file: File;
  path: string;
}

export interface UploadSnapshot {
  items: UploadItem[];
  interrupted: { path: string; size: number }[];
  otherSkipped: number;
}

export interface UploadRun {
  item: UploadItem;
  file: File;
  tags?: Record<string, unknown>;
  onProgress: (sent: number) => void;
  /** Called with the way to give the upload up (removing it on the service). */
  onStarted: (abort: () => void) => void;
}

export interface UploadStoreDeps {
  storage: KeyValueStore;
  hash: (file: File) => Promise<string>;
  /** The hashes of these files the service already holds; a failure counts as none. */
  check: (files: { sha256: string; size: number }[]) => Promise<string[]>;
  upload: (run: UploadRun) => Promise<UploadEnd>;
  /** Asks the cached library data to be fetched again. */
  refresh: () => void;
  /** Tells listeners, at most once per animation frame in the page. */
  later: (notify: () => void) => void;
}

const FILE_GONE = "File is no longer available";
const PREPARING: ReadonlySet<string> = new Set(["queued", "hashing", "checking"]);

export class UploadStore {
  private snapshot: UploadSnapshot;
  private readonly listeners = new Set<() => void>();
  private notifying = false;
  private readonly files = new Map<string, File>();
  private readonly tags = new Map<string, Record<string, unknown>>();
  private readonly aborts = new Map<string, () => void>();
  private nextId = 1;
  private hashing = false;
  private checking = false;
  private checkTimer: ReturnType<typeof setTimeout> | null = null;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private hashCache: Map<string, string> | null = null;

  constructor(private readonly deps: UploadStoreDeps) {
    const saved = deps.storage.getJson<unknown>(PENDING_KEY);
    const interrupted = Array.isArray(saved)
      ? saved.filter((entry): entry is { path: string; size: number } => typeof entry?.path === "string" && typeof entry?.size === "number")
      : [];
    this.snapshot = { items: [], interrupted, otherSkipped: 0 };
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = () => this.snapshot;

  /** Adds picked files (zips are opened elsewhere); answers how many became items. */
  add(picked: PickedFile[], tags: Record<string, Record<string, unknown>> = {}): number {
    const { items } = this.snapshot;
    if (items.length > 0 && !items.some(isActive)) this.apply({ type: "clearFinished" }, { otherSkipped: 0 });
    for (const [path, value] of Object.entries(tags)) this.tags.set(path, value);
    const taken = new Set(this.snapshot.items.filter((item) => item.status !== "cancelled").map((item) => `${item.path}|${item.size}`));
    const added: UploadItem[] = [];
    let others = 0;
    for (const { file, path } of picked) {
      if (isIgnoredPath(path) || isZipPath(path)) continue;
      const { kind } = fileKind(path);
      if (kind === "unsupported") {
        others += 1;
        continue;
      }
      const key = `${path}|${file.size}`;
      if (taken.has(key)) continue;
      taken.add(key);
      const item: UploadItem = { id: `u${this.nextId++}`, path, size: file.size, kind, status: kind === "audio" ? "queued" : "waiting", sent: 0 };
      this.files.set(item.id, file);
      added.push(item);
    }
    const picks = new Set(added.map((item) => `${item.path}|${item.size}`));
    this.apply({ type: "add", items: added }, {
      otherSkipped: this.snapshot.otherSkipped + others,
      interrupted: this.snapshot.interrupted.filter((entry) => !picks.has(`${entry.path}|${entry.size}`)),
    });
    this.savePending();
    this.pump();
    return added.length;
  }

  cancelItems(ids: string[]) {
    for (const id of ids) this.aborts.get(id)?.();
    this.apply({ type: "cancel", ids: new Set(ids) });
    this.afterStop();
  }

  cancel() {
    for (const abort of this.aborts.values()) abort();
    this.apply({ type: "cancel" });
    this.afterStop();
  }

  retryFailed(ids?: string[]) {
    const all = this.snapshot.items.filter((item) => item.status === "failed").map((item) => item.id);
    this.apply({ type: "retry", ids: new Set(ids ?? all) });
    this.pump();
  }

  clearFinished() {
    for (const item of this.snapshot.items) if (!isActive(item)) this.files.delete(item.id);
    this.apply({ type: "clearFinished" }, { otherSkipped: 0 });
  }

  dismissInterrupted() {
    this.set({ interrupted: [] });
    this.savePending();
  }

  // ---- State ------------------------------------------------------------------------------------

  private apply(action: UploadAction, more: Partial<UploadSnapshot> = {}) {
    const items = uploadReducer(this.snapshot.items, action);
    this.set(items === this.snapshot.items ? more : { ...more, items });
  }

  private set(change: Partial<UploadSnapshot>) {
    if (Object.keys(change).length === 0) return;
    this.snapshot = { ...this.snapshot, ...change };
    if (this.notifying) return;
    this.notifying = true;
    this.deps.later(() => {
      this.notifying = false;
      for (const listener of [...this.listeners]) listener();
    });
  }

  private item(id: string) {
    return this.snapshot.items.find((item) => item.id === id);
  }

  private afterStop() {
    this.savePending();
    this.scheduleRefresh(0);
  }

  /** The earlier sessions' unfinished files and this one's active music and art, for the next page. */
  private savePending() {
    const active = this.snapshot.items.filter((item) => isActive(item) && !item.group).map(({ path, size }) => ({ path, size }));
    const pending = [...this.snapshot.interrupted, ...active].slice(0, PENDING_LIMIT);
    if (pending.length) this.deps.storage.setJson(PENDING_KEY, pending);
    else this.deps.storage.remove(PENDING_KEY);
  }

  private scheduleRefresh(wait = REFRESH_WAIT) {
    if (this.refreshTimer !== null) {
      if (wait > 0) return; // an earlier refresh is not put off
      clearTimeout(this.refreshTimer);
    }
    this.refreshTimer = setTimeout(() => {
      this.refreshTimer = null;
      this.deps.refresh();
    }, wait);
  }

  private pump() {
    this.pumpHashing();
    this.pumpUploads();
    if (this.snapshot.items.length > 0 && !this.snapshot.items.some(isActive)) this.scheduleRefresh(0);
  }

  // ---- Hashing and checking -----------------------------------------------------------------------

  private hashKey = (item: UploadItem, file: File) => `${item.path}|${item.size}|${file.lastModified}`;

  private pumpHashing(): void {
    if (this.hashing) return;
    const item = this.snapshot.items.find((candidate) => candidate.status === "queued");
    if (!item) return;
    const file = this.files.get(item.id);
    if (!file) {
      this.apply({ type: "failed", id: item.id, reason: FILE_GONE });
      return this.pumpHashing();
    }
    const cached = this.cachedHashes().get(this.hashKey(item, file));
    if (cached) {
      this.hashed(item.id, cached);
      return this.pumpHashing();
    }
    this.hashing = true;
    this.apply({ type: "hashing", id: item.id });
    this.deps.hash(file).then(
      (sha256) => {
        this.cacheHash(this.hashKey(item, file), sha256);
        this.hashed(item.id, sha256);
      },
      (error: unknown) => {
        if (error instanceof WorkerBroke) this.hashed(item.id, undefined);
        else if (this.item(item.id)?.status !== "cancelled")
          this.apply({ type: "failed", id: item.id, reason: `Could not read the file: ${(error as Error).message || "Could not read file"}` });
      },
    ).finally(() => {
      this.hashing = false;
      this.pumpHashing();
    });
  }

  // Hashes of files picked before, by path, size and time: read once, stored after each new one,
  // the oldest let go past the limit.
  private cachedHashes(): Map<string, string> {
    if (!this.hashCache) {
      const saved = this.deps.storage.getJson<unknown>(HASHES_KEY);
      const entries = saved && typeof saved === "object" ? Object.entries(saved) : [];
      this.hashCache = new Map(entries.filter((entry): entry is [string, string] => typeof entry[1] === "string"));
    }
    return this.hashCache;
  }

  private cacheHash(key: string, sha256: string) {
    const cache = this.cachedHashes();
    cache.delete(key);
    cache.set(key, sha256);
    for (const oldest of cache.keys()) {
      if (cache.size <= HASH_LIMIT) break;
      cache.delete(oldest);
    }
    this.deps.storage.setJson(HASHES_KEY, Object.fromEntries(cache));
  }

  private hashed(id: string, sha256: string | undefined) {
    this.apply({ type: "hashed", id, sha256 });
    this.scheduleCheck();
  }

  private scheduleCheck() {
    if (this.checking) return;
    const waiting = this.snapshot.items.filter((item) => item.status === "checking").length;
    if (waiting === 0) return;
    const wait = waiting >= CHECK_BATCH ? 0 : CHECK_WAIT;
    if (this.checkTimer !== null) {
      if (wait > 0) return;
      clearTimeout(this.checkTimer);
    }
    this.checkTimer = setTimeout(() => {
      this.checkTimer = null;
      void this.runCheck();
    }, wait);
  }

  private async runCheck() {
    const batch = this.snapshot.items.filter((item) => item.status === "checking").slice(0, CHECK_BATCH);
    if (batch.length === 0) return;
    this.checking = true;
    const files = batch.filter((item) => item.sha256).map((item) => ({ sha256: item.sha256!, size: item.size }));
    const existing = files.length ? await this.deps.check(files).catch(() => [] as string[]) : [];
    this.checking = false;
    this.apply({ type: "checked", ids: batch.map((item) => item.id), existing: new Set(existing) });
    this.savePending();
    this.pump();
    if (this.snapshot.items.some((item) => item.status === "checking")) {
      this.checkTimer = setTimeout(() => {
        this.checkTimer = null;
        void this.runCheck();
      }, 0);
    }
  }

  // ---- Uploading ----------------------------------------------------------------------------------

  // Folder art waits for its album's music to be checked: when every song of the folder is
  // already in the library, so is its art, and it is not sent again.
  private artVerdict(art: UploadItem): "wait" | "there" | "send" {
    const folder = albumKeyOf(art.path);
    const songs = this.snapshot.items.filter((item) => item.kind === "audio" && item.status !== "cancelled" && albumKeyOf(item.path) === folder);
    if (songs.some((song) => PREPARING.has(song.status))) return "wait";
    return songs.length > 0 && songs.every((song) => song.status === "skipped") ? "there" : "send";
  }

  private pumpUploads() {
    for (;;) {
      if (this.aborts.size >= UPLOADS_AT_ONCE) return;
      let item: UploadItem | undefined;
      for (const candidate of this.snapshot.items) {
        if (candidate.status !== "waiting" || this.aborts.has(candidate.id)) continue;
        const verdict = candidate.kind === "art" ? this.artVerdict(candidate) : "send";
        if (verdict === "there") {
          this.apply({ type: "result", id: candidate.id, result: { status: "skipped" } });
          this.files.delete(candidate.id);
          this.savePending();
        }
        else if (verdict === "send") {
          item = candidate;
          break;
        }
      }
      if (!item) return;
      const file = this.files.get(item.id);
      if (!file) {
        this.apply({ type: "failed", id: item.id, reason: `${FILE_GONE}. Add it again.` });
        continue;
      }
      this.startUpload(item, file);
    }
  }

  private startUpload(item: UploadItem, file: File) {
    let abort: () => void = () => {};
    this.aborts.set(item.id, () => abort());
    this.apply({ type: "start", id: item.id });
    this.deps.upload({
      item,
      file,
      tags: this.tags.get(item.path),
      onStarted: (giveUp) => (abort = giveUp),
      onProgress: (sent) => this.apply(sent >= item.size ? { type: "sent", id: item.id } : { type: "progress", id: item.id, sent }),
    }).then(
      (end) => this.ended(item.id, end),
      () => this.ended(item.id, { failed: "Could not start the upload. Check your connection." }),
    );
  }

  private ended(id: string, end: UploadEnd) {
    this.aborts.delete(id);
    if ("result" in end) this.apply({ type: "result", id, result: end.result as UploadResult });
    else this.apply({ type: "failed", id, reason: end.failed });
    if (this.item(id)?.status !== "failed") this.files.delete(id);
    this.savePending();
    this.scheduleRefresh();
    this.pump();
  }
}
