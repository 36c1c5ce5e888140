// The page's upload list (one per page): sorts picked files into music, folder art and files that
// stay behind, opens picked zips (asking first about zips inside them or a Kestle too small for
// them), hashes music one file at a time, asks the service in batches which hashes it already
// holds, uploads the rest three at a time, and keeps the unfinished list, the unfinished zips and
// the hashes in local storage so that a reloaded page can say what did not finish and resume it.
// The unfinished lists are the signed-in account's own: another account that signs in on this
// computer sees its own, and a sign-out stops the uploads and keeps what did not finish for the
// account that started them.
import type { KeyValueStore } from "../services/storage";
import { fileKind, isIgnoredPath, isZipPath } from "./file_kinds";
import { WorkerBroke } from "./hasher";
import { isActive, uploadReducer, type UploadAction, type UploadItem, type UploadResult } from "./items";
import type { UploadEnd } from "./tus";
import type { ZipFileEntry, ZipScan } from "./zip_scan";
import { ENTRY_UNREADABLE, ZIP_UNREADABLE } from "./zip_texts";

export const PENDING_KEY = "sonvella.uploads.pending";
export const PENDING_ZIPS_KEY = "sonvella.uploads.pendingZips";
const PENDING_ZIPS_LIMIT = 50;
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

export type ZipAsk = { kind: "nested"; count: number } | { kind: "quota"; bytes: number; left: number };

/** One zip being opened: read, asked about, started (its files are items), or not opened. */
export interface ZipJob {
  id: string;
  name: string;
  size: number;
  status: "reading" | "asking" | "started" | "empty" | "error" | "cancelled";
  albums: { group: string; title: string; tracks: number; formats: string[]; cover: boolean; bytes: number }[];
  other: { count: number; exts: string[] };
  nested: number;
  asks: ZipAsk[];
  error?: string;
}

export interface InterruptedZip {
  name: string;
  size: number;
  lastModified: number;
  files: number;
}

export interface UploadSnapshot {
  items: UploadItem[];
  interrupted: { path: string; size: number }[];
  interruptedZips: InterruptedZip[];
  otherSkipped: number;
  zips: ZipJob[];
}

/** Loading the zip reader failed (the page's own code could not be fetched). */
export class ZipReaderMissing extends Error {}
/** The zip reader refused the zip; the message says why. */
export class ZipRefused extends Error {}

const ZIP_READER_MISSING = "Could not open zips. Check your connection.";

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
  /** Opens a zip: its albums, or `ZipRefused` with the reason, or `ZipReaderMissing` when the reader can't be loaded. */
  scanZip: (file: File) => Promise<ZipScan>;
  /** The room left in the Kestle (quota less what is used), null when unknown. */
  roomLeft: () => Promise<number | null>;
  /** The signed-in account's id, whose unfinished lists are read; none keeps them under the plain keys. */
  account?: string | null;
}

/** The key of an account's unfinished list: the plain key followed by "." and the account's id. */
export const accountKey = (key: string, account: string | null) => (account ? `${key}.${account}` : key);

function readInterrupted(saved: unknown): { path: string; size: number }[] {
  return Array.isArray(saved)
    ? saved.filter((entry): entry is { path: string; size: number } => typeof entry?.path === "string" && typeof entry?.size === "number")
    : [];
}

function readInterruptedZips(saved: unknown): InterruptedZip[] {
  return Array.isArray(saved)
    ? saved.filter((zip): zip is InterruptedZip => typeof zip?.name === "string" && typeof zip?.size === "number" &&
        typeof zip?.lastModified === "number" && typeof zip?.files === "number")
    : [];
}

const FILE_GONE = "File is no longer available";

export class UploadStore {
  private snapshot: UploadSnapshot;
  private readonly listeners = new Set<() => void>();
  private notifying = false;
  private readonly files = new Map<string, File>();
  private readonly entries = new Map<string, ZipFileEntry>();
  private readonly zipFiles = new Map<string, { file: File; scan?: ZipScan }>();
  private nextZip = 1;
  private readonly tags = new Map<string, Record<string, unknown>>();
  private readonly previews = new Map<string, string>();
  private readonly previewUrls = new Map<Blob, string>();
  private readonly aborts = new Map<string, () => void>();
  private nextId = 1;
  private hashing = false;
  private checking = false;
  private checkTimer: ReturnType<typeof setTimeout> | null = null;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private hashCache: Map<string, string> | null = null;
  /** Whose unfinished lists are shown and kept; undefined between a sign-out and the next account. */
  private account: string | null | undefined;

  constructor(private readonly deps: UploadStoreDeps) {
    this.snapshot = { items: [], interrupted: [], interruptedZips: [], otherSkipped: 0, zips: [] };
    this.useAccount(deps.account ?? null);
  }

  /**
   * Shows the unfinished lists of `account` (the one signed in now). Lists kept under the plain
   * keys, from before they were kept per account, become the first account's that reads them.
   */
  useAccount(account: string | null) {
    if (account === this.account) return;
    this.account = account;
    const { storage } = this.deps;
    if (account) {
      for (const key of [PENDING_KEY, PENDING_ZIPS_KEY]) {
        const older = storage.get(key);
        if (older === null) continue;
        if (storage.get(accountKey(key, account)) === null) storage.set(accountKey(key, account), older);
        storage.remove(key);
      }
    }
    this.set({
      interrupted: readInterrupted(storage.getJson<unknown>(accountKey(PENDING_KEY, account))),
      interruptedZips: readInterruptedZips(storage.getJson<unknown>(accountKey(PENDING_ZIPS_KEY, account))),
    });
  }

  /**
   * At a sign-out: what is at work is kept as unfinished for the account that started it, then
   * every upload stops and the list empties; nothing is kept again until the next account is used.
   */
  stopForSignOut() {
    this.savePending();
    for (const abort of this.aborts.values()) abort();
    this.aborts.clear();
    this.files.clear();
    this.entries.clear();
    this.zipFiles.clear();
    this.tags.clear();
    if (this.checkTimer !== null) clearTimeout(this.checkTimer);
    this.checkTimer = null;
    this.account = undefined;
    this.set({ items: [], interrupted: [], interruptedZips: [], otherSkipped: 0, zips: [] });
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = () => this.snapshot;

  /** The cover shown for the file at this path's album (an image given as a picture is made a URL once), or null. */
  coverFor = (path: string): string | null => this.previews.get(path) ?? null;

  private previewUrl(preview: Blob | string): string {
    if (typeof preview === "string") return preview;
    if (!this.previewUrls.has(preview)) this.previewUrls.set(preview, URL.createObjectURL(preview));
    return this.previewUrls.get(preview)!;
  }

  /** The tags sent with the file at this path (the review's edit), if any. */
  tagsFor = (path: string): Readonly<Record<string, unknown>> | undefined => this.tags.get(path);

  /** Adds picked files (zips are opened and added once they are read); answers how many became items. */
  add(picked: PickedFile[], tags: Record<string, Record<string, unknown>> = {}, previews: Record<string, Blob | string> = {}): number {
    const { items } = this.snapshot;
    if (items.length > 0 && !items.some(isActive) && !this.snapshot.zips.some(zipBusy)) this.clearFinished();
    for (const [path, value] of Object.entries(tags)) this.tags.set(path, value);
    for (const [path, preview] of Object.entries(previews)) this.previews.set(path, this.previewUrl(preview));
    const taken = new Set(this.snapshot.items.filter((item) => item.status !== "cancelled").map((item) => `${item.path}|${item.size}`));
    const added: UploadItem[] = [];
    let others = 0;
    for (const { file, path } of picked) {
      if (isIgnoredPath(path)) continue;
      if (isZipPath(path)) {
        void this.addZip(file);
        continue;
      }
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

  /** Stops the files of one zip album. */
  cancelGroup(group: string) {
    this.cancelItems(this.snapshot.items.filter((item) => item.group === group && isActive(item)).map((item) => item.id));
  }

  cancel() {
    for (const abort of this.aborts.values()) abort();
    this.apply({ type: "cancel" }, { zips: this.snapshot.zips.map((zip) => (zipBusy(zip) ? { ...zip, status: "cancelled" } : zip)) });
    this.afterStop();
  }

  retryFailed(ids?: string[]) {
    const all = this.snapshot.items.filter((item) => item.status === "failed").map((item) => item.id);
    this.apply({ type: "retry", ids: new Set(ids ?? all) });
    this.pump();
  }

  clearFinished() {
    for (const item of this.snapshot.items) {
      if (isActive(item)) continue;
      this.files.delete(item.id);
      this.entries.delete(item.id);
    }
    const activeZips = new Set(this.snapshot.items.filter((item) => item.group && isActive(item)).map((item) => zipOfGroup(item.group!)));
    const zips = this.snapshot.zips.filter((zip) => zipBusy(zip) || activeZips.has(zip.id));
    for (const id of this.zipFiles.keys()) if (!zips.some((zip) => zip.id === id)) this.zipFiles.delete(id);
    this.apply({ type: "clearFinished" }, { otherSkipped: 0, zips });
    // The pictures' URLs go once nothing is listed that could show them.
    if (this.snapshot.items.length === 0) {
      for (const url of this.previewUrls.values()) URL.revokeObjectURL(url);
      this.previewUrls.clear();
      this.previews.clear();
    }
  }

  dismissInterrupted() {
    this.set({ interrupted: [] });
    this.savePending();
  }

  dismissInterruptedZips() {
    this.set({ interruptedZips: [] });
    this.savePending();
  }

  dismissZip(id: string) {
    this.zipFiles.delete(id);
    this.set({ zips: this.snapshot.zips.filter((zip) => zip.id !== id) });
  }

  /** Answers the zip's first question: no cancels it, yes moves on and starts it once nothing is left to ask. */
  answerZip(id: string, yes: boolean) {
    const zip = this.snapshot.zips.find((candidate) => candidate.id === id);
    if (!zip || zip.status !== "asking") return;
    if (!yes) return this.changeZip(id, { status: "cancelled", asks: [] });
    const asks = zip.asks.slice(1);
    if (asks.length > 0) return this.changeZip(id, { asks });
    this.startZip(id);
  }

  // ---- Zips ---------------------------------------------------------------------------------------

  private changeZip(id: string, change: Partial<ZipJob>) {
    this.set({ zips: this.snapshot.zips.map((zip) => (zip.id === id ? { ...zip, ...change } : zip)) });
  }

  private async addZip(file: File) {
    const id = `z${this.nextZip++}`;
    const job: ZipJob = { id, name: file.name, size: file.size, status: "reading", albums: [], other: { count: 0, exts: [] }, nested: 0, asks: [] };
    this.zipFiles.set(id, { file });
    this.set({
      zips: [...this.snapshot.zips, job],
      interruptedZips: this.snapshot.interruptedZips.filter((zip) =>
        !(zip.name === file.name && zip.size === file.size && zip.lastModified === file.lastModified)),
    });
    this.savePending();
    let scan: ZipScan;
    try {
      scan = await this.deps.scanZip(file);
    } catch (error) {
      const message = error instanceof ZipReaderMissing ? ZIP_READER_MISSING
        : error instanceof ZipRefused ? error.message : ZIP_UNREADABLE;
      if (this.zipStatus(id) === "reading") this.changeZip(id, { status: "error", error: message });
      return;
    }
    if (this.zipStatus(id) !== "reading") return;
    this.zipFiles.set(id, { file, scan });
    const albums = scan.albums.map((album) => ({
      group: `${id}:${album.key}`, title: album.title, tracks: album.tracks, formats: album.formats, cover: album.cover, bytes: album.bytes,
    }));
    const found = { albums, other: scan.other, nested: scan.nested.length };
    if (albums.length === 0) return this.changeZip(id, { ...found, status: "empty" });
    const asks: ZipAsk[] = [];
    if (scan.nested.length > 0) asks.push({ kind: "nested", count: scan.nested.length });
    const room = await this.deps.roomLeft().catch(() => null);
    if (this.zipStatus(id) !== "reading") return;
    if (room !== null) {
      const coming = this.snapshot.items.filter((item) => isActive(item) && item.status !== "processing").reduce((sum, item) => sum + item.size, 0);
      const left = Math.max(0, room - coming);
      if (left < scan.bytes) asks.push({ kind: "quota", bytes: scan.bytes, left });
    }
    this.changeZip(id, { ...found, status: asks.length ? "asking" : "reading", asks });
    if (asks.length === 0) this.startZip(id);
  }

  private zipStatus(id: string) {
    return this.snapshot.zips.find((zip) => zip.id === id)?.status;
  }

  /** Every file of every album of the zip becomes an item, unless one with its path and size is listed. */
  private startZip(id: string) {
    const scan = this.zipFiles.get(id)?.scan;
    if (!scan) return;
    const taken = new Set(this.snapshot.items.filter((item) => item.status !== "cancelled").map((item) => `${item.path}|${item.size}`));
    const added: UploadItem[] = [];
    for (const album of scan.albums) {
      for (const entry of album.files) {
        const key = `${entry.path}|${entry.size}`;
        if (taken.has(key)) continue;
        taken.add(key);
        const item: UploadItem = {
          id: `u${this.nextId++}`, path: entry.path, size: entry.size, kind: entry.kind, group: `${id}:${album.key}`,
          status: entry.kind === "audio" ? "queued" : "waiting", sent: 0,
        };
        this.entries.set(item.id, entry);
        added.push(item);
      }
    }
    this.changeZip(id, { status: "started", asks: [] });
    this.apply({ type: "add", items: added });
    this.savePending();
    this.pump();
  }

  /** The item's bytes: its picked file, or its zip entry opened now. */
  private async openItem(id: string): Promise<File | null> {
    const file = this.files.get(id);
    if (file) return file;
    const entry = this.entries.get(id);
    return entry ? entry.open() : null;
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
    if (this.account === undefined) return;  // signed out: the uploads ending now belong to nobody here
    const account = this.account;
    const active = this.snapshot.items.filter((item) => isActive(item) && !item.group).map(({ path, size }) => ({ path, size }));
    const pending = [...this.snapshot.interrupted, ...active].slice(0, PENDING_LIMIT);
    if (pending.length) this.deps.storage.setJson(accountKey(PENDING_KEY, account), pending);
    else this.deps.storage.remove(accountKey(PENDING_KEY, account));

    const activeByZip = new Map<string, number>();
    for (const item of this.snapshot.items)
      if (item.group && isActive(item)) activeByZip.set(zipOfGroup(item.group), (activeByZip.get(zipOfGroup(item.group)) ?? 0) + 1);
    const zips: InterruptedZip[] = [...this.snapshot.interruptedZips];
    for (const [id, files] of activeByZip) {
      const file = this.zipFiles.get(id)?.file;
      if (!file) continue;
      const entry = { name: file.name, size: file.size, lastModified: file.lastModified, files };
      const same = zips.findIndex((zip) => zip.name === entry.name && zip.size === entry.size && zip.lastModified === entry.lastModified);
      if (same >= 0) zips[same] = entry;
      else zips.push(entry);
    }
    if (zips.length) this.deps.storage.setJson(accountKey(PENDING_ZIPS_KEY, account), zips.slice(0, PENDING_ZIPS_LIMIT));
    else this.deps.storage.remove(accountKey(PENDING_ZIPS_KEY, account));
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

  private hashKey = (item: UploadItem, lastModified: number) => `${item.path}|${item.size}|${lastModified}`;

  private pumpHashing(): void {
    if (this.hashing) return;
    const item = this.snapshot.items.find((candidate) => candidate.status === "queued");
    if (!item) return;
    const picked = this.files.get(item.id);
    if (!picked && !this.entries.has(item.id)) {
      this.apply({ type: "failed", id: item.id, reason: FILE_GONE });
      return this.pumpHashing();
    }
    // A zip's entry is dated with the zip, so its path, size and the zip's time name it as well.
    const stamp = picked?.lastModified ?? this.zipFiles.get(zipOfGroup(item.group ?? ""))?.file.lastModified ?? 0;
    const cached = this.cachedHashes().get(this.hashKey(item, stamp));
    if (cached) {
      this.hashed(item.id, cached);
      return this.pumpHashing();
    }
    this.hashing = true;
    this.apply({ type: "hashing", id: item.id });
    this.openItem(item.id).then(
      (file) => this.deps.hash(file!).then(
        (sha256) => {
          this.cacheHash(this.hashKey(item, stamp), sha256);
          this.hashed(item.id, sha256);
        },
        (error: unknown) => {
          if (error instanceof WorkerBroke) this.hashed(item.id, undefined);
          else if (this.item(item.id)?.status !== "cancelled")
            this.apply({ type: "failed", id: item.id, reason: `Could not read the file: ${(error as Error).message || "Could not read file"}` });
        },
      ),
      () => {
        if (this.item(item.id)?.status !== "cancelled") this.apply({ type: "failed", id: item.id, reason: ENTRY_UNREADABLE });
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

  // Folder art goes up from `waiting` like any other file: the service's answer (`art`) decides
  // what it counts as, and a new cover beside songs already there still reaches the album.
  private pumpUploads() {
    for (;;) {
      if (this.aborts.size >= UPLOADS_AT_ONCE) return;
      const item = this.snapshot.items.find((candidate) => candidate.status === "waiting" && !this.aborts.has(candidate.id));
      if (!item) return;
      if (!this.files.has(item.id) && !this.entries.has(item.id)) {
        this.apply({ type: "failed", id: item.id, reason: `${FILE_GONE}. Add it again.` });
        continue;
      }
      this.startUpload(item);
    }
  }

  private startUpload(item: UploadItem) {
    let abort: () => void = () => {};
    this.aborts.set(item.id, () => abort());
    this.apply({ type: "start", id: item.id });
    const fromZip = !this.files.has(item.id);
    this.openItem(item.id).then(
      (file) => this.deps.upload({
        item,
        file: file!,
        tags: this.tags.get(item.path),
        onStarted: (giveUp) => (abort = giveUp),
        onProgress: (sent) => this.apply(sent >= item.size ? { type: "sent", id: item.id } : { type: "progress", id: item.id, sent }),
      }).then(
        (end) => this.ended(item.id, end),
        () => this.ended(item.id, { failed: "Could not start the upload. Check your connection." }),
      ),
      () => this.ended(item.id, { failed: fromZip ? ENTRY_UNREADABLE : "Could not start the upload. Check your connection." }),
    );
  }

  private ended(id: string, end: UploadEnd) {
    this.aborts.delete(id);
    if ("result" in end) this.apply({ type: "result", id, result: end.result as UploadResult });
    else this.apply({ type: "failed", id, reason: end.failed });
    if (this.item(id)?.status !== "failed") {
      this.files.delete(id);
      this.entries.delete(id);
    }
    this.savePending();
    this.scheduleRefresh();
    this.pump();
  }
}

const zipBusy = (zip: ZipJob) => zip.status === "reading" || zip.status === "asking";
/** The zip id of an item's group ("z3:Album/Folder" → "z3"). */
const zipOfGroup = (group: string) => group.slice(0, Math.max(0, group.indexOf(":")));
