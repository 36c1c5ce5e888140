// The page's one upload list, wired to the browser: hashes in a worker, checks and uploads through
// the local origin, the stored what-to-store choice, and the library's cached answers refreshed
// after uploads.
import type { QueryClient } from "@tanstack/react-query";
import { api } from "../api/methods";
import type { User } from "../api/types";
import { onSignOutStop } from "../auth/sign_out";
import { registerBusy } from "../app/reload_for_update";
import { libraryRefresh } from "../cache/invalidation";
import { storage } from "../services/storage";
import { uploadConvert } from "../online/preferences";
import { setUploadsAtWork } from "./activity";
import { chimeForRun, playChime } from "./chime";
import { workerHasher } from "./hasher";
import { isActive } from "./items";
import { UploadStore, ZipReaderMissing, ZipRefused, type UploadRun } from "./store";
import { failureOf, resultFromBody, runTusUpload, TusClientMissing, UPLOAD_RETRY_DELAYS, uploadFingerprint, uploadMetadata, type UploadEnd } from "./tus";
import { pollUploadResult, uploadIdOf } from "./upload_result";

/** Chimes once when a run of uploads ends, for the items that were at work in that run. */
function chimeAtTheEnd(list: UploadStore) {
  let run = new Set<string>();
  list.subscribe(() => {
    const { items } = list.getSnapshot();
    const active = items.filter(isActive);
    for (const item of active) run.add(item.id);
    if (active.length > 0 || run.size === 0) return;
    const kind = chimeForRun(items.filter((item) => run.has(item.id)));
    run = new Set();
    if (kind) playChime(kind);
  });
}

/** Files are going up or waiting to: a reload or leaving the page would cut them off. */
const sending = (list: UploadStore) => list.getSnapshot().items.some((item) => item.status === "uploading" || item.status === "waiting");

/** An update's reload waits for the uploads, and leaving the page while they run asks first. */
function holdThePage(list: UploadStore) {
  registerBusy(() => sending(list));
  window.addEventListener("beforeunload", (event) => {
    if (sending(list)) event.preventDefault();
  });
}

/**
 * One item's upload to its end. A client that can't be loaded rejects, so that the list says the
 * upload could not start rather than that a connection was lost.
 */
export async function uploadThroughTus(run: UploadRun): Promise<UploadEnd> {
  try {
    const answer = await runTusUpload({
      file: run.file,
      metadata: uploadMetadata(run.item.path, uploadConvert(), run.tags),
      fingerprint: uploadFingerprint(run.item.path, run.file),
      retryDelays: UPLOAD_RETRY_DELAYS,
      onProgress: (sent) => run.onProgress(sent),
      onStarted: (abort) => run.onStarted(() => void abort(true).catch(() => {})),
    });
    return { result: resultFromBody(answer.body) ?? (await pollUploadResult(uploadIdOf(answer.url ?? ""))) };
  } catch (error) {
    if (error instanceof TusClientMissing) throw error;
    return failureOf(error as Error);
  }
}

// The zip reader is loaded with the first zip; its refusals reach the list as their sentence.
async function scanPickedZip(file: File) {
  const reader = await import("./zip_scan").catch(() => {
    throw new ZipReaderMissing();
  });
  try {
    return await reader.scanZip(file);
  } catch (error) {
    throw error instanceof reader.ZipError ? new ZipRefused(error.message) : error;
  }
}

async function roomLeft(): Promise<number | null> {
  const stats = (await api.stats()) as { quotaBytes?: unknown; usedBytes?: unknown } | null;
  if (typeof stats?.quotaBytes !== "number") return null;
  return Math.max(0, stats.quotaBytes - (typeof stats.usedBytes === "number" ? stats.usedBytes : 0));
}

let store: UploadStore | null = null;

/** The signed-in account's id, as the page last read it. */
const accountOf = (client: QueryClient) => (client.getQueryData<User | null>(["me"]) ?? null)?.id ?? null;

/** The page's upload list, showing the signed-in account's unfinished uploads. */
export function uploadStore(client: QueryClient): UploadStore {
  if (store) {
    const account = accountOf(client);
    if (account) store.useAccount(account);
    return store;
  }
  store = new UploadStore({
    account: accountOf(client),
    storage,
    hash: workerHasher(),
    check: async (files) => ((await api.check(files))?.existing as string[] | undefined) ?? [],
    upload: uploadThroughTus,
    refresh: () => {
      void libraryRefresh(client);
      void client.invalidateQueries({ queryKey: ["me"] });
      void client.invalidateQueries({ queryKey: ["discover"] });
    },
    later: (notify) => requestAnimationFrame(() => notify()),
    scanZip: scanPickedZip,
    roomLeft,
  });
  chimeAtTheEnd(store);
  holdThePage(store);
  const list = store;
  onSignOutStop(() => list.stopForSignOut());
  list.subscribe(() => setUploadsAtWork(list.getSnapshot().items.filter(isActive).length));
  return store;
}
