// Look-alikes of the browser's directory and file handles, writable streams and fetch, built on the
// program's card, file and stream commands, so the sync can be written against the File System
// Access shapes. Native failures ("QuotaExceededError: …") come back as errors of that name, which
// is how the sync tells a full card from a missing file.
import { invoke as pageInvoke, listen, UNREACHABLE, type Invoke } from "../native/bridge";
import { baseName, foldPath, isJunkName, parentPath, type CardTags } from "./files";
import { untilStopped } from "./until_stopped";

export interface Card {
  path: string;
  name: string;
}
export interface CardDrive {
  path: string;
  name: string;
  total: number;
  free: number;
}
export interface CardSpace {
  total: number;
  free: number;
}
export interface CardEntry {
  name: string;
  kind: "directory" | "file";
}

const ERROR_TEXT = /^([A-Za-z]+Error): ?([\s\S]*)$/;

/** A native failure text as the browser error it stands for. */
export function cardError(failure: unknown): DOMException {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure);
  const match = ERROR_TEXT.exec(text);
  if (!match) return new DOMException(text, "NotReadableError");
  return new DOMException(match[2] === "" ? match[1] : match[2], match[1]);
}

/**
 * Whether a card call failed because the program itself couldn't be reached: that says nothing of
 * the card, which may still be plugged in and mounted.
 */
export const programAway = (error: unknown): boolean => error instanceof DOMException && error.message === UNREACHABLE;

/** The commands a card handle calls; tests hand in a card held in memory. */
export type CardInvoke = Invoke;

async function callWith<T>(call: CardInvoke, command: string, args: Record<string, unknown>, options?: Parameters<Invoke>[2]): Promise<T> {
  try {
    return await call<T>(command, args, options);
  } catch (failure) {
    throw cardError(failure);
  }
}

export const callCard = <T>(command: string, args: Record<string, unknown> = {}) => callWith<T>(pageInvoke, command, args);

export const cardApi = {
  pick: (playerId: string) => callCard<Card | null>("card_pick", { playerId }),
  drives: () => callCard<CardDrive[]>("card_drives"),
  use: (playerId: string, path: string) => callCard<Card>("card_use", { playerId, path }),
  useParent: (playerId: string) => callCard<Card | null>("card_use_parent", { playerId }),
  parentSync: (playerId: string) => callCard<string | null>("card_parent_sync", { playerId }),
  get: (playerId: string) => callCard<Card | null>("card_get", { playerId }),
  forget: (playerId: string) => callCard<null>("card_forget", { playerId }),
  forgetAll: () => callCard<null>("card_forget_all"),
};

const join = (rel: string, name: string) => (rel ? `${rel}/${name}` : name);
const wrongKind = (name: string) => new DOMException(`${name} is the wrong kind`, "TypeMismatchError");

/** A body the program is reading from the service, which a card write can take over whole. */
export interface NativeStream {
  id: number | string;
  /** Lets the program drop the stream, whatever the page has read of it. */
  release(): Promise<void>;
}
export interface StreamMoved {
  bytes: number;
  done: boolean;
  full: boolean;
  /** With `close`: the write was closed at the stream's end, and this is the file's size on the card. */
  size?: number;
}
// Bytes moved per call: few calls per file; the program tells each chunk written meanwhile, and a
// stop reaches the call while it runs.
const STREAM_BATCH = 8 << 20;

/** Told the bytes in a write so far, as each chunk of a stream lands in it. */
export type WrittenWatcher = (written: number) => void;
const writtenWatchers = new Map<number, WrittenWatcher>();
let writesWatched: Promise<unknown> | null = null;

/** The program's "card-write" events, listened to once for the page's life. */
function watchCardWrites(): Promise<unknown> {
  writesWatched ??= listen<{ id: number; written: number }>("card-write", (event) => writtenWatchers.get(event.payload.id)?.(event.payload.written)).catch(() => {
    // Without the events the counters move when each call ends; the next copy tries again.
    writesWatched = null;
  });
  return writesWatched;
}

/** A card's writable stream: each chunk goes to the program as raw bytes under its write id. */
export class CardWritable {
  constructor(
    private readonly call: CardInvoke,
    readonly id: number,
  ) {}
  async write(chunk: Uint8Array | ArrayBuffer | string): Promise<void> {
    const bytes = typeof chunk === "string" ? new TextEncoder().encode(chunk) : chunk;
    await callWith(this.call, "fs_write_chunk", {}, { body: bytes, headers: { "x-write-id": String(this.id) } });
  }
  /**
   * Moves a native stream's next bytes (at most `max`, whole chunks) into this write inside the
   * program, so they never travel through the page. A chunk that would take the file past `room`
   * bytes is left unwritten and `full` says so. A failed stream is a TypeError, as a failed fetch.
   * With `close`, the call that reaches the stream's end also closes the write as `close` does and
   * answers the file's size on the card: one call instead of three at the end of a file.
   * `onWritten` hears the bytes in the write so far after every chunk the call writes (on the
   * program's own bridge; elsewhere only the answer tells).
   */
  async writeFromStream(
    stream: NativeStream,
    room: number,
    { max = STREAM_BATCH, close = false, onWritten }: { max?: number; close?: boolean; onWritten?: WrittenWatcher } = {},
  ): Promise<StreamMoved> {
    const watching = onWritten !== undefined && this.call === pageInvoke;
    if (watching) {
      await watchCardWrites();
      writtenWatchers.set(this.id, onWritten);
    }
    try {
      return await callWith<StreamMoved>(this.call, "fs_write_stream", { id: this.id, stream: stream.id, room, max, close, ...(watching ? { progress: true } : {}) });
    } catch (error) {
      if (isNamed(error, "NetworkError")) throw new TypeError((error as DOMException).message);
      throw error;
    } finally {
      if (watching) writtenWatchers.delete(this.id);
    }
  }
  async close(): Promise<void> {
    await callWith(this.call, "fs_write_close", { id: this.id });
  }
  async abort(): Promise<void> {
    await callWith(this.call, "fs_write_abort", { id: this.id });
  }
}

export class CardFileHandle {
  readonly kind = "file";
  readonly name: string;
  constructor(
    readonly call: CardInvoke,
    readonly root: string,
    readonly rel: string,
  ) {
    this.name = baseName(rel);
  }
  async getFile() {
    const size = await callWith<number>(this.call, "fs_size", { root: this.root, rel: this.rel });
    const arrayBuffer = () => callWith<ArrayBuffer>(this.call, "fs_read", { root: this.root, rel: this.rel });
    return { size, type: "", arrayBuffer, text: async () => new TextDecoder().decode(await arrayBuffer()) };
  }
  tags(): Promise<CardTags | null> {
    return callWith(this.call, "fs_tags", { root: this.root, rel: this.rel });
  }
  /** The program writes beside the target under a temporary name and renames it over the target on close. */
  async createWritable(): Promise<CardWritable> {
    const id = await callWith<number>(this.call, "fs_write_open", { root: this.root, rel: this.rel });
    return new CardWritable(this.call, id);
  }
}

export class CardDirHandle {
  readonly kind = "directory";
  constructor(
    readonly call: CardInvoke,
    readonly root: string,
    readonly rel: string,
    readonly name: string,
  ) {}

  static card(card: Card, call: CardInvoke = pageInvoke): CardDirHandle {
    return new CardDirHandle(call, card.path, "", card.name);
  }
  space(): Promise<CardSpace> {
    return callWith(this.call, "fs_space", { root: this.root });
  }
  kindOf(rel: string): Promise<"directory" | "file" | null> {
    return callWith(this.call, "fs_kind", { root: this.root, rel });
  }
  async getDirectoryHandle(name: string, options: { create?: boolean } = {}): Promise<CardDirHandle> {
    const rel = join(this.rel, name);
    const kind = await this.kindOf(rel);
    if (kind === "file") throw wrongKind(name);
    if (kind === null) {
      if (!options.create) throw new DOMException(`${name} isn't there`, "NotFoundError");
      return this.makeDirectory(name);
    }
    return new CardDirHandle(this.call, this.root, rel, name);
  }
  async getFileHandle(name: string, options: { create?: boolean } = {}): Promise<CardFileHandle> {
    const { handle, existed } = await this.fileForWriting(name);
    if (!existed) {
      if (!options.create) throw new DOMException(`${name} isn't there`, "NotFoundError");
      await callWith(this.call, "fs_touch", { root: this.root, rel: handle.rel });
    }
    return handle;
  }
  /**
   * The handle of a file about to be written, without touching an empty file at its name: the write
   * goes to a temporary file and the close's rename creates the target, so a copy cut short never
   * leaves an empty or partial file under the real name.
   */
  async fileForWriting(name: string): Promise<{ handle: CardFileHandle; existed: boolean }> {
    const rel = join(this.rel, name);
    const kind = await this.kindOf(rel);
    if (kind === "directory") throw wrongKind(name);
    return { handle: new CardFileHandle(this.call, this.root, rel), existed: kind === "file" };
  }
  /**
   * `fileForWriting` with the write already open: the kind is read while the write opens, one wait
   * instead of two for every file a sync copies. A folder at the name, or a failed look, aborts the
   * opened write (only its temporary file was made) and fails as `fileForWriting` would.
   */
  async openForWriting(name: string): Promise<{ handle: CardFileHandle; existed: boolean; writable: CardWritable }> {
    const handle = new CardFileHandle(this.call, this.root, join(this.rel, name));
    const [kind, writable] = await Promise.allSettled([this.kindOf(handle.rel), handle.createWritable()]);
    if (kind.status === "fulfilled" && kind.value !== "directory" && writable.status === "fulfilled")
      return { handle, existed: kind.value === "file", writable: writable.value };
    if (writable.status === "fulfilled") await writable.value.abort().catch(() => {});
    if (kind.status === "rejected") throw kind.reason;
    if (kind.value === "directory") throw wrongKind(name);
    throw (writable as PromiseRejectedResult).reason;
  }
  /** Makes the child folder `name` where nothing is known to be, without looking first. */
  async makeDirectory(name: string): Promise<CardDirHandle> {
    const rel = join(this.rel, name);
    await callWith(this.call, "fs_mkdir", { root: this.root, rel });
    return new CardDirHandle(this.call, this.root, rel, name);
  }
  async removeEntry(name: string, options: { recursive?: boolean } = {}): Promise<void> {
    await callWith(this.call, "fs_remove", { root: this.root, rel: join(this.rel, name), recursive: options.recursive ?? false });
  }
  list(): Promise<CardEntry[]> {
    return callWith(this.call, "fs_list", { root: this.root, rel: this.rel });
  }
  async *keys(): AsyncGenerator<string> {
    for (const entry of await this.list()) yield entry.name;
  }
  async *values(): AsyncGenerator<CardDirHandle | CardFileHandle> {
    for (const entry of await this.list()) {
      const rel = join(this.rel, entry.name);
      yield entry.kind === "directory"
        ? new CardDirHandle(this.call, this.root, rel, entry.name)
        : new CardFileHandle(this.call, this.root, rel);
    }
  }
}

export interface LoadedCard {
  handle: CardDirHandle;
  name: string;
}
const loaded = (card: Card | null): LoadedCard | null => (card ? { handle: CardDirHandle.card(card), name: card.name } : null);

export const loadCard = async (playerId: string) => loaded(await cardApi.get(playerId));
export const pickCardFolder = async (playerId: string) => loaded(await cardApi.pick(playerId));
export const listDrives = () => cardApi.drives().catch((): CardDrive[] => []);
export const useDrive = async (playerId: string, path: string) => loaded(await cardApi.use(playerId, path))!;
export const useWholeCard = async (playerId: string) => loaded(await cardApi.useParent(playerId));
export const enclosingCard = (playerId: string) => cardApi.parentSync(playerId).catch(() => null);
export const forgetCard = (playerId: string) => cardApi.forget(playerId).catch(() => null);
export const forgetAllCards = () => cardApi.forgetAll().catch(() => null);
export const cardPermission = async (): Promise<"granted"> => "granted";
export const syncSupport = (): "ok" => "ok";
// The program remembers players' cards itself (cards.json); the page never keeps handles.
export const storedCardHandle = async (): Promise<null> => null;
export const carryOverCardHandle = async (): Promise<void> => {};

const INNER_BLOCKERS = new Set([".fseventsd", ".spotlight-v100", ".trashes", "system volume information", ".rockbox"]);

/** True for a folder that looks like the Music or Playlists folder inside a card, not the card itself. */
export async function isInnerFolder(folder: CardDirHandle): Promise<boolean> {
  try {
    const name = foldPath(folder.name || baseName(folder.root));
    if (name !== "music" && name !== "playlists") return false;
    const entries = await folder.list();
    if (entries.some((entry) => INNER_BLOCKERS.has(foldPath(entry.name)))) return false;
    return (await folder.kindOf(".sonvella/player.json")) === null;
  } catch {
    return false;
  }
}

// --- Fetching through the program ---------------------------------------------------------------

interface StreamAnswer {
  id: number | string;
  status: number;
  headers: [string, string][];
  errorBody: string | null;
}

/** `fetch` for the service's files, read in chunks through the program's stream commands. */
export function makeStreamFetch(call: CardInvoke = pageInvoke) {
  return async function streamFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
    // Only the path and query go on: the base's host (outside a page, any) plays no part.
    const base = typeof location !== "undefined" ? location.href : "http://localhost/";
    const url = new URL(typeof input === "string" || input instanceof URL ? String(input) : input.url, base);
    const signal = init.signal ?? null;
    if (signal?.aborted) throw new DOMException("Stopped", "AbortError");
    const opening = call<StreamAnswer>("stream_open", { path: url.pathname + url.search });
    let answer: StreamAnswer;
    try {
      answer = await untilStopped(opening, signal);
    } catch (failure) {
      if (failure instanceof DOMException && failure.name === "AbortError") {
        // A service slow to answer (one converting the song first) would hold a stop for as long:
        // the stop goes on at once, and the stream the program opens meanwhile is let go when it comes.
        opening.then((late) => (late.errorBody == null ? call("stream_close", { id: late.id }) : null)).catch(() => {});
        throw failure;
      }
      throw new TypeError(typeof failure === "string" ? failure : String(failure));
    }
    const headers = new Headers(answer.headers);
    if (answer.errorBody !== null && answer.errorBody !== undefined)
      return new Response(answer.errorBody, { status: answer.status, headers });
    let closed = false;
    let stream: ReadableStreamDefaultController<Uint8Array> | null = null;
    const close = () => {
      if (closed) return;
      closed = true;
      call("stream_close", { id: answer.id }).catch(() => {});
    };
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        stream = controller;
      },
      async pull(controller) {
        let chunk: ArrayBuffer;
        try {
          chunk = await call<ArrayBuffer>("stream_read", { id: answer.id });
        } catch (failure) {
          close();
          controller.error(new TypeError(typeof failure === "string" ? failure : String(failure)));
          return;
        }
        const bytes = chunk instanceof ArrayBuffer ? new Uint8Array(chunk) : new Uint8Array(0);
        if (bytes.byteLength === 0) {
          closed = true; // the program dropped the stream at its end
          controller.close();
        } else controller.enqueue(bytes);
      },
      cancel: close,
      // Nothing is read before someone asks: a card write may take the whole stream over instead.
    }, { highWaterMark: 0 });
    signal?.addEventListener(
      "abort",
      () => {
        if (closed) return;
        close();
        stream?.error(new DOMException("Stopped", "AbortError"));
      },
      { once: true },
    );
    const response = new Response(body, { status: answer.status, headers });
    nativeStreams.set(response, {
      id: answer.id,
      release: async () => {
        closed = true;
        await call("stream_close", { id: answer.id }).catch(() => {});
      },
    });
    return response;
  };
}

const nativeStreams = new WeakMap<Response, NativeStream>();

/** The program's stream behind a response of `streamFetch` whose body the page hasn't read. */
export function nativeStreamOf(response: Response): NativeStream | null {
  return response.bodyUsed ? null : nativeStreams.get(response) ?? null;
}

// --- The run's view of a card -------------------------------------------------------------------

export type RemoveDirAnswer = "removed" | "kept" | "missing";

/**
 * The card's top folder with a cache of the folders found or made, keyed by folded path. It also
 * keeps what it has made and opened itself: a folder it made holds nothing but what it put there
 * since, so a name in it that was never made or opened is known to be free without asking the
 * program. A sync copying into new album folders then spends no call per file on looking.
 */
export class CardFolder {
  private readonly folders = new Map<string, CardDirHandle>();
  // Folded paths of the folders made here, and of every entry made or opened for writing here.
  private readonly made = new Set<string>();
  private readonly used = new Set<string>();
  constructor(readonly root: CardDirHandle) {}

  async dir(path: string, create = false, onCreated?: (path: string) => void): Promise<CardDirHandle | null> {
    if (path === "") return this.root;
    const folded = foldPath(path);
    const cached = this.folders.get(folded);
    if (cached) return cached;
    const parent = await this.dir(parentPath(path), create, onCreated);
    if (!parent) return null;
    const name = baseName(path);
    let handle: CardDirHandle | null = null;
    if (!this.isKnownFree(path)) {
      try {
        handle = await parent.getDirectoryHandle(name);
      } catch (error) {
        if (!isNamed(error, "NotFoundError")) throw error;
      }
    }
    if (!handle) {
      if (!create) return null;
      this.used.add(folded);
      handle = await parent.makeDirectory(name);
      this.made.add(folded);
      onCreated?.(path);
    }
    this.folders.set(folded, handle);
    return handle;
  }

  /** True when nothing is at `path`: its folder was made here and the name was never used since. */
  private isKnownFree(path: string): boolean {
    return this.made.has(foldPath(parentPath(path))) && !this.used.has(foldPath(path));
  }

  /**
   * Opens a write of the file at `path`, making its folders (each one made is passed to
   * `onCreated`); `existed` says whether a file was there. A folder at the name fails with
   * "TypeMismatchError", as `openForWriting` does.
   */
  async openForWriting(path: string, onCreated?: (path: string) => void): Promise<{ existed: boolean; writable: CardWritable }> {
    const folder = (await this.dir(parentPath(path), true, onCreated))!;
    const free = this.isKnownFree(path);
    this.used.add(foldPath(path));
    if (!free) return folder.openForWriting(baseName(path));
    const file = new CardFileHandle(folder.call, folder.root, join(folder.rel, baseName(path)));
    return { existed: false, writable: await file.createWritable() };
  }

  async file(path: string): Promise<CardFileHandle | null> {
    const folder = await this.dir(parentPath(path));
    if (!folder) return null;
    try {
      return await folder.getFileHandle(baseName(path));
    } catch (error) {
      if (isNamed(error, "NotFoundError")) return null;
      throw error;
    }
  }

  /** A file's size, or null when nothing is there; a folder fails with "TypeMismatchError". */
  async size(path: string): Promise<number | null> {
    const [size] = await this.sizes([path]);
    if (size instanceof DOMException) throw size;
    return size;
  }

  /** Many files' sizes in one call: each a size, null when nothing is there, or the failure `size` throws. */
  async sizes(paths: string[]): Promise<(number | null | DOMException)[]> {
    if (paths.length === 0) return [];
    const rels = paths.map((path) => join(this.root.rel, path));
    const answers = await callWith<(number | null | { error: string })[]>(this.root.call, "fs_sizes", { root: this.root.root, rels });
    return answers.map((answer) => (answer !== null && typeof answer === "object" ? cardError(answer.error) : answer));
  }

  async readText(path: string): Promise<string | null> {
    const file = await this.file(path);
    return file ? (await file.getFile()).text() : null;
  }

  /** Writes a small file whole; nothing appears at the path until the text is complete. */
  async writeText(path: string, text: string): Promise<void> {
    const { writable } = await this.openForWriting(path);
    try {
      await writable.write(new TextEncoder().encode(text));
      await writable.close();
    } catch (error) {
      await writable.abort().catch(() => {});
      throw error;
    }
  }

  async removeFile(path: string): Promise<boolean> {
    if (this.isKnownFree(path)) return false;
    const folder = await this.dir(parentPath(path));
    if (!folder) return false;
    try {
      await folder.removeEntry(baseName(path));
      return true;
    } catch (error) {
      if (isNamed(error, "NotFoundError")) return false;
      throw error;
    }
  }

  async removeDirIfEmpty(path: string): Promise<RemoveDirAnswer> {
    let folder: CardDirHandle | null;
    try {
      folder = await this.dir(path);
    } catch {
      return "kept";
    }
    if (!folder) return "missing";
    try {
      const entries = await folder.list();
      if (entries.some((entry) => !isJunkName(entry.name))) return "kept";
      for (const entry of entries) {
        await folder.removeEntry(entry.name).catch((error) => {
          if (!isNamed(error, "NotFoundError")) throw error;
        });
      }
      const parent = await this.dir(parentPath(path));
      await parent!.removeEntry(baseName(path));
    } catch (error) {
      if (!isNamed(error, "NotFoundError")) return "kept";
    }
    const folded = foldPath(path);
    for (const key of [...this.folders.keys()]) {
      if (key === folded || key.startsWith(folded + "/")) this.folders.delete(key);
    }
    for (const key of [...this.made]) {
      if (key === folded || key.startsWith(folded + "/")) this.made.delete(key);
    }
    return "removed";
  }

  async alive(): Promise<boolean> {
    try {
      await this.root.list();
      return true;
    } catch {
      return false;
    }
  }

  depth(path: string): number {
    return path.split("/").length;
  }
}

export function isNamed(error: unknown, name: string): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === name;
}
