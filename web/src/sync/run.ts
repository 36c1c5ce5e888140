// One sync run: carries a plan out on a player's card. It refuses cards that belong elsewhere,
// removes what is no longer wanted, checks what is already right, copies the rest with retries,
// and keeps the manifest up to date while it copies, so that a run cut short resumes where it
// stopped. The card is reached only through the card bridge's handles and the given fetch.
import { CardFolder, isNamed, nativeStreamOf, type CardDirHandle, type CardWritable } from "./card_bridge";
import {
  BAD_NAME,
  FILE_IN_WAY,
  FOLDER_IN_WAY,
  HttpStatusError,
  ItemError,
  SyncError,
  TOO_BIG_FOR_FAT32,
  WRONG_SIZE,
} from "./errors";
import {
  DEFAULT_MUSIC_FOLDER,
  MANIFEST_PATH,
  NEWER_SYNC_FILE,
  SCAN_CACHE_PATH,
  ancestorFolders,
  appleDoublePath,
  damagedManifestPath,
  emptyManifest,
  foldPath,
  readManifest,
  readScanCache,
  writeManifest,
  writeScanCache,
  type SyncRunResult,
  type SyncTrackEntry,
} from "./files";
import { applyFound, findSongsOnCard, matchFoundSongs } from "./matching";
import { checkGuards, diffPlan, ownedPaths, planMusicFolder, type PlanCopy, type PlanItem, type SyncPlan } from "./plan";

export interface SyncProgress {
  phase: "reading" | "looking" | "removing" | "checking" | "copying" | "finishing";
  filesTotal: number;
  filesDone: number;
  bytesTotal: number;
  bytesDone: number;
  removed: number;
  active: { path: string; bytes: number; size: number }[];
}

/** Time for the run; tests hand in one that never really waits. */
export interface SyncClock {
  now(): number;
  sleep(ms: number, signal: AbortSignal): Promise<void>;
}

export const realClock: SyncClock = {
  now: () => Date.now(),
  sleep: (ms, signal) =>
    new Promise((resolve) => {
      if (signal.aborted) return resolve();
      const timer = setTimeout(done, ms);
      signal.addEventListener("abort", done, { once: true });
      function done() {
        clearTimeout(timer);
        signal.removeEventListener("abort", done);
        resolve();
      }
    }),
};

export interface SyncRunInput {
  root: CardDirHandle;
  plan: SyncPlan;
  signal: AbortSignal;
  onProgress: (progress: SyncProgress) => void;
  card: { id: string; name: string; others: Record<string, string> };
  allowRemovals: boolean;
  fetch: (input: string, init: RequestInit) => Promise<Response>;
  concurrency?: number;
  retryDelaysMs?: number[];
  saveEveryMs?: number;
  clock?: SyncClock;
}

export interface FailureClass {
  fatal: SyncError | null;
  retry: boolean;
  message: string;
}

/** Whether a failure ends the run, whether the file may be tried again, and what is recorded for it. */
export async function classifySyncFailure(error: unknown, alive: () => Promise<boolean>): Promise<FailureClass> {
  const fatal = (code: ConstructorParameters<typeof SyncError>[0]): FailureClass => {
    const failure = new SyncError(code);
    return { fatal: failure, retry: false, message: failure.message };
  };
  if (error instanceof SyncError) return { fatal: error, retry: false, message: error.message };
  if (error instanceof ItemError) return { fatal: null, retry: error.retry, message: error.message };
  if (error instanceof HttpStatusError) {
    if (error.status === 401) return fatal("signed_out");
    if (error.status === 404) return { fatal: null, retry: false, message: "No longer in your library." };
    return { fatal: null, retry: error.status === 429 || error.status >= 500, message: error.message };
  }
  if (isNamed(error, "QuotaExceededError")) return fatal("disk_full");
  if (isNamed(error, "NotAllowedError") || isNamed(error, "SecurityError")) return fatal("permission");
  if (isNamed(error, "TypeMismatchError")) return { fatal: null, retry: false, message: "A folder or file with the same name is in the way." };
  if (isNamed(error, "NoModificationAllowedError")) return { fatal: null, retry: true, message: "The file is in use or read-only." };
  if (error instanceof TypeError) return { fatal: null, retry: true, message: "Could not reach the server." };
  if (!(await alive())) return fatal("removed");
  const message = error instanceof Error || error instanceof DOMException ? error.message : "";
  return { fatal: null, retry: true, message: message || "Could not write this file." };
}

const FAT32_LIMIT = 4294967295;

/** A file's write and the service's answer for it, asked for together. */
interface Opening {
  target: Promise<{ existed: boolean; writable: CardWritable }>;
  answer: Promise<Response | null>;
}

export async function runSync(input: SyncRunInput): Promise<SyncRunResult> {
  const clock = input.clock ?? realClock;
  const delays = input.retryDelaysMs ?? [1000, 3000, 8000, 15000];
  const saveEvery = input.saveEveryMs ?? 3000;
  const card = new CardFolder(input.root);
  const iso = () => new Date(clock.now()).toISOString();
  const stopper = new AbortController();
  const stop = () => stopper.abort();
  if (input.signal.aborted) stop();
  else input.signal.addEventListener("abort", stop, { once: true });
  let fatal: SyncError | null = null;
  const failFatally = (error: SyncError) => {
    fatal ??= error;
    stop();
  };
  const stopped = () => stopper.signal.aborted;

  // 1. Start.
  const progress: SyncProgress = { phase: "reading", filesTotal: 0, filesDone: 0, bytesTotal: 0, bytesDone: 0, removed: 0, active: [] };
  const report = () => input.onProgress({ ...progress, active: progress.active.map((file) => ({ ...file })) });
  const result: SyncRunResult = {
    startedAt: iso(),
    at: iso(),
    copied: 0,
    replaced: 0,
    removed: 0,
    unchanged: 0,
    bytes: 0,
    skipped: input.plan.skipped.map((problem) => ({ ...problem })),
    failed: [],
    stopped: false,
    error: null,
    errorCode: null,
    needed: null,
  };
  report();

  // 2. The manifest; any refusal up to the guards changes nothing on the card.
  let text: string | null;
  try {
    text = await card.readText(MANIFEST_PATH);
  } catch (error) {
    const failure = await classifySyncFailure(error, () => card.alive());
    throw failure.fatal ?? error;
  }
  let manifest = emptyManifest(input.plan.account);
  if (text !== null) {
    try {
      manifest = readManifest(text);
    } catch (error) {
      if (error instanceof Error && error.message === NEWER_SYNC_FILE) throw new SyncError("newer_manifest");
      // The unreadable file is kept as evidence, beside any earlier one; the sync starts over and
      // owns nothing it can't prove.
      const now = new Date();
      let taken = 1;
      while (taken < 100 && (await card.readText(damagedManifestPath(now, taken)).catch(() => null)) !== null) taken++;
      await card.writeText(damagedManifestPath(now, taken), text).catch(() => {});
    }
  }

  // 3. Whose card this is.
  if (manifest.account !== null && manifest.account !== input.plan.account) throw new SyncError("other_account");
  manifest.account = input.plan.account;
  if (manifest.cardId && manifest.cardId !== input.card.id && input.card.others[manifest.cardId] !== undefined)
    throw new SyncError("other_player", { player: input.card.others[manifest.cardId], current: input.card.name });
  manifest.cardId = input.card.id;
  manifest.player = input.card.name;

  // 4. Saves run one after another; the time of the last one paces the saves while copying.
  let saving: Promise<void> = Promise.resolve();
  let lastSave = clock.now();
  const save = (): Promise<void> => {
    const next = saving.then(async () => {
      manifest.updatedAt = iso();
      await card.writeText(MANIFEST_PATH, writeManifest(manifest));
      lastSave = clock.now();
    });
    saving = next.catch(() => {});
    return next;
  };
  // While copying: a save once `saveEvery` has passed, shared by the copies that finish meanwhile.
  let dueSave: Promise<void> | null = null;
  const saveIfDue = (): Promise<void> => {
    if (clock.now() - lastSave < saveEvery) return Promise.resolve();
    return (dueSave ??= save().finally(() => {
      dueSave = null;
    }));
  };

  let plan = input.plan;
  const copies: PlanCopy[] = [];
  const done = new Set<PlanCopy>();
  let stepError: string | null = null;
  // Until the copy list is the manifest's `pending`, the pending paths read from the card stay.
  let copyListSaved = false;
  try {
    // 5. Songs already on the card.
    let scan: { old: string | null; text: string; empty: boolean } | null = null;
    if (plan.tracks.length > 0) {
      progress.phase = "looking";
      report();
      try {
        const oldText = await card.readText(SCAN_CACHE_PATH);
        const found = await findSongsOnCard(card, ownedPaths(manifest), readScanCache(oldText), stopper.signal);
        const unrecorded = plan.tracks.filter((track) => !manifest.tracks[track.trackId]);
        const matched = matchFoundSongs(unrecorded, found.songs, plan.audio);
        manifest.found = matched;
        plan = applyFound(plan, matched);
        scan = { old: oldText, text: writeScanCache(found.cache), empty: found.cache.size === 0 };
      } catch {
        plan = input.plan; // the previous `found` and the plan as it came stay
      }
    }

    // 6. What changes.
    result.unchanged += Object.keys(manifest.found).length;
    const diff = diffPlan(manifest, plan);
    const music = planMusicFolder(plan);
    if (music === DEFAULT_MUSIC_FOLDER) delete manifest.musicFolder;
    else manifest.musicFolder = music;
    for (const item of diff.invalid) result.skipped.push({ path: item.path, message: BAD_NAME, reason: "bad_name" });

    // 7. Guards.
    const refusal = checkGuards(manifest, diff, input.allowRemovals);
    if (refusal) throw refusal;

    // 8. The scan cache.
    if (scan && scan.text !== scan.old && (scan.old !== null || !scan.empty))
      await card.writeText(SCAN_CACHE_PATH, scan.text).catch(() => {});

    // 9. Removing.
    progress.phase = "removing";
    report();
    for (const { kind, key } of diff.drop) delete manifest[kind][key];
    for (const path of diff.removes) {
      if (stopped()) break;
      if (await card.removeFile(path)) {
        result.removed += 1;
        progress.removed += 1;
        report();
      }
      await card.removeFile(appleDoublePath(path)).catch(() => {});
    }
    const wantedItems = [...diff.copies, ...diff.keep];
    const wanted = new Set(wantedItems.map((item) => foldPath(item.path)));
    // Pending paths still wanted stay the sync's own: a run cut short before the copy list is saved
    // again must not leave files it wrote looking like someone else's.
    const removedPaths = new Set(diff.removes.map(foldPath));
    manifest.pending = manifest.pending.filter((path) => wanted.has(foldPath(path)) && !removedPaths.has(foldPath(path)));
    if (!stopped()) {
      const keepFolders = new Set(wantedItems.flatMap((item) => ancestorFolders(item.path).map(foldPath)));
      const deepestFirst = [...manifest.dirs].sort((a, b) => card.depth(b) - card.depth(a));
      for (const dir of deepestFirst) {
        if (keepFolders.has(foldPath(dir))) continue;
        const answer = await card.removeDirIfEmpty(dir);
        if (answer !== "kept") manifest.dirs = manifest.dirs.filter((path) => path !== dir);
      }
    }
    await save();

    // 10. Checking what should already be there.
    progress.phase = "checking";
    report();
    const changed = new Set<PlanItem>();
    // One call for every size: a card of thousands of files is checked in moments.
    const keptSizes = await card.sizes(diff.keep.map((item) => item.path)).catch(() => diff.keep.map(() => null));
    diff.keep.forEach((item, index) => {
      if (keptSizes[index] === item.recordedSize) result.unchanged += 1;
      else changed.add(item);
    });
    const candidates: PlanCopy[] = [
      ...diff.copies,
      ...diff.keep.filter((item) => changed.has(item)).map((item): PlanCopy => ({ ...item, reason: "changed" })),
    ];

    // 11. Files someone else put at a wanted path are left alone; an identical track is adopted.
    const foreign = candidates.filter((copy) => !diff.owned.has(foldPath(copy.path)));
    const foreignSizes = new Map<PlanCopy, number | null | DOMException>();
    if (foreign.length > 0 && !stopped()) {
      const sizes = await card.sizes(foreign.map((copy) => copy.path));
      foreign.forEach((copy, index) => foreignSizes.set(copy, sizes[index]));
    }
    for (const copy of candidates) {
      if (stopped()) break;
      if (diff.owned.has(foldPath(copy.path))) {
        copies.push(copy);
        continue;
      }
      const size = foreignSizes.get(copy) ?? null;
      if (size instanceof DOMException) {
        if (!isNamed(size, "TypeMismatchError")) throw size;
        result.skipped.push({ path: copy.path, message: FOLDER_IN_WAY, reason: "in_way" });
        continue;
      }
      if (size === null) copies.push(copy);
      else if (copy.kind === "tracks" && copy.exactSize && size === copy.size) {
        manifest.tracks[copy.key] = { ...(copy.record as Omit<SyncTrackEntry, "size">), size };
        result.unchanged += 1;
      } else result.skipped.push({ path: copy.path, message: FILE_IN_WAY, reason: "in_way" });
    }

    // 12. Every planned copy is the sync's own before it starts.
    const order = { tracks: 0, covers: 1, playlists: 2 };
    copies.sort((a, b) => order[a.kind] - order[b.kind]);
    manifest.pending = copies.map((copy) => copy.path);
    copyListSaved = true;
    await save();

    // 13. Copying.
    progress.phase = "copying";
    progress.filesTotal = copies.length;
    progress.bytesTotal = copies.reduce((sum, copy) => sum + copy.size, 0);
    report();
    const queue = [...copies];
    const companions: Promise<unknown>[] = [];
    const recordDir = (path: string) => {
      if (!manifest.dirs.some((dir) => foldPath(dir) === foldPath(path))) manifest.dirs.push(path);
    };
    // The card's folder, the file's write and the service's answer are readied together: each
    // wait is a call into the program, and the answer takes longest. Until the close renames it,
    // the write is a temporary file beside the target, which a bad answer's abort deletes.
    const open = (copy: PlanCopy): Opening => {
      const target = card.openForWriting(copy.path, recordDir);
      const answer =
        "text" in copy.source ? Promise.resolve(null) : input.fetch(copy.source.url, { signal: stopper.signal, credentials: "same-origin", cache: "no-store" });
      // Their failures are the copy's, whenever it takes them.
      target.catch(() => {});
      answer.catch(() => {});
      return { target, answer };
    };
    // While a file streams, the next file in the list is opened, so that the service's answer (the
    // longest wait before a copy) is there when a copy is free to take it: without that, each copy
    // waited for it between two files, and for about half of a first sync fewer than two copies
    // were moving bytes. The file is copied by whichever copy takes it next; only its first
    // attempt uses what was opened.
    const workers = Math.max(1, input.concurrency ?? 2);
    const ahead = new Map<PlanCopy, Opening>();
    const openNext = () => {
      const next = queue.find((copy) => !ahead.has(copy));
      if (next && !stopped() && ahead.size < workers) ahead.set(next, open(next));
    };
    // What was opened ahead for a file no copy took: the temporary file and the answer let go.
    const dropAhead = async () => {
      const left = [...ahead.values()];
      ahead.clear();
      await Promise.all(
        left.map(async ({ target, answer }) => {
          const [opened, fetched] = await Promise.allSettled([target, answer]);
          if (opened.status === "fulfilled") await opened.value.writable.abort().catch(() => {});
          if (fetched.status === "fulfilled") await fetched.value?.body?.cancel().catch(() => {});
        }),
      );
    };
    const copyOne = async (copy: PlanCopy, active: SyncProgress["active"][number], opening = open(copy)): Promise<number> => {
      const [opened, fetched] = await Promise.allSettled([opening.target, opening.answer]);
      if (opened.status === "rejected") {
        if (fetched.status === "fulfilled") await fetched.value?.body?.cancel().catch(() => {});
        throw opened.reason;
      }
      const { existed } = opened.value;
      const writable = opened.value.writable;
      if (fetched.status === "rejected") {
        await writable.abort().catch(() => {});
        throw fetched.reason;
      }
      let closed = false;
      // The file's size on the card when the program closed the write at the stream's end.
      let closedSize: number | null = null;
      let written = 0;
      const count = (bytes: number) => {
        written += bytes;
        active.bytes += bytes;
        progress.bytesDone += bytes;
        report();
      };
      try {
        let expected: number | null = null;
        if ("text" in copy.source) {
          openNext();
          const bytes = new TextEncoder().encode(copy.source.text);
          await writable.write(bytes);
          count(bytes.byteLength);
        } else {
          const response = fetched.value!;
          if (!response.ok || !response.body) throw new HttpStatusError(response.status, await errorMember(response));
          const length = response.headers.get("Content-Length");
          if (length !== null && /^\d+$/.test(length)) {
            expected = Number(length);
            if (expected > FAT32_LIMIT) {
              await response.body.cancel().catch(() => {});
              throw new ItemError(TOO_BIG_FOR_FAT32, false);
            }
            active.size = expected;
          }
          openNext();
          const native = nativeStreamOf(response);
          if (native) {
            // The program moves the bytes from the service to the card itself, and closes the
            // write in the same call that reaches the end. A stop aborts the write at once: the
            // call in flight then gives up rather than moving its megabytes onto a slow card first,
            // and the temporary file goes with it, so nothing half-written counts as copied.
            const abandon = () => void writable.abort().catch(() => {});
            stopper.signal.addEventListener("abort", abandon, { once: true });
            try {
              for (;;) {
                if (stopped()) throw new DOMException("Stopped", "AbortError");
                // Each chunk counts as it lands; the answer counts what no event told.
                const before = written;
                const moved = await writable.writeFromStream(native, FAT32_LIMIT - written, {
                  close: true,
                  onWritten: (total) => {
                    if (total > written) count(total - written);
                  },
                });
                if (before + moved.bytes > written) count(before + moved.bytes - written);
                if (moved.full) throw new ItemError(TOO_BIG_FOR_FAT32, false);
                if (moved.done) {
                  if (moved.size !== undefined) closedSize = moved.size;
                  break;
                }
              }
            } catch (error) {
              await native.release();
              throw error;
            } finally {
              stopper.signal.removeEventListener("abort", abandon);
            }
          } else {
            const reader = response.body.getReader();
            try {
              for (;;) {
                const { done: end, value } = await reader.read();
                if (end) break;
                if (stopped()) throw new DOMException("Stopped", "AbortError");
                if (written + value.byteLength > FAT32_LIMIT) throw new ItemError(TOO_BIG_FOR_FAT32, false);
                await writable.write(value);
                count(value.byteLength);
              }
            } catch (error) {
              await reader.cancel().catch(() => {});
              throw error;
            }
          }
        }
        if (closedSize === null) await writable.close();
        closed = true;
        // The AppleDouble companion a Mac may have left goes while the copying goes on: its
        // removal's failure is ignored, and the run waits for it before it finishes.
        companions.push(card.removeFile(appleDoublePath(copy.path)).catch(() => false));
        const size = closedSize ?? (await card.size(copy.path));
        if (size !== written || (expected !== null && expected !== written)) throw new ItemError(WRONG_SIZE, true);
        return written;
      } catch (error) {
        if (!closed) await writable.abort().catch(() => {});
        if (closed && !existed) await card.removeFile(copy.path).catch(() => {});
        progress.bytesDone -= written;
        active.bytes = 0;
        throw error;
      }
    };
    const worker = async () => {
      for (let copy = queue.shift(); copy && !stopped(); copy = queue.shift()) {
        const opening = ahead.get(copy);
        ahead.delete(copy);
        const active = { path: copy.path, bytes: 0, size: copy.size };
        progress.active.push(active);
        report();
        try {
          for (let attempt = 0; ; attempt += 1) {
            try {
              const written = await copyOne(copy, active, attempt === 0 ? opening : undefined);
              manifest[copy.kind][copy.key] = { ...copy.record, size: written } as never;
              manifest.pending = manifest.pending.filter((path) => path !== copy.path);
              done.add(copy);
              if (copy.reason === "new") result.copied += 1;
              else result.replaced += 1;
              result.bytes += written;
              try {
                await saveIfDue();
              } catch (error) {
                const failure = await classifySyncFailure(error, () => card.alive());
                if (failure.fatal) failFatally(failure.fatal);
              }
              break;
            } catch (error) {
              if (stopped()) break;
              const failure = await classifySyncFailure(error, () => card.alive());
              if (failure.fatal) {
                failFatally(failure.fatal);
                break;
              }
              if (failure.retry && attempt < delays.length) {
                await clock.sleep(delays[attempt], stopper.signal);
                if (stopped()) break;
                continue;
              }
              result.failed.push({ path: copy.path, message: failure.message, reason: "failed" });
              break;
            }
          }
        } finally {
          progress.active = progress.active.filter((file) => file !== active);
          progress.filesDone += 1;
          report();
        }
      }
    };
    try {
      await Promise.all(Array.from({ length: workers }, worker));
    } finally {
      await dropAhead();
    }
    await Promise.all(companions);
  } catch (error) {
    if (error instanceof SyncError && (error.code === "nothing_chosen" || error.code === "big_removal")) throw error;
    const failure = await classifySyncFailure(error, () => card.alive());
    if (failure.fatal) failFatally(failure.fatal);
    else if (!stopped()) stepError = failure.message;
  }

  // 15. Finishing: what was not copied stays the sync's own for the next run.
  progress.phase = "finishing";
  progress.active = [];
  report();
  const notDone = copies.filter((copy) => !done.has(copy));
  if (copyListSaved) manifest.pending = notDone.map((copy) => copy.path);
  const finalError = fatal as SyncError | null;
  let needed: number | null = null;
  if (finalError?.code === "disk_full") {
    const bytes = notDone.reduce((sum, copy) => sum + copy.size, 0);
    if (bytes > 0) needed = bytes;
  }
  const error = finalError?.code === "disk_full" ? new SyncError("disk_full", { needed }) : finalError;

  // 16. The result, saved with the manifest as its last sync.
  result.stopped = stopped() || stepError !== null;
  result.error = error ? error.message : stepError;
  result.errorCode = error ? error.code : stepError !== null ? "other" : null;
  result.needed = needed;
  result.at = iso();
  manifest.lastSync = result;
  await save().catch(() => {});
  input.signal.removeEventListener("abort", stop);
  return result;
}

async function errorMember(response: Response): Promise<string | null> {
  try {
    const body: unknown = await response.json();
    return typeof body === "object" && body !== null && typeof (body as { error?: unknown }).error === "string"
      ? (body as { error: string }).error
      : null;
  } catch {
    return null;
  }
}

