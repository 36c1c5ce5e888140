// Reloading the page when its scripts changed under it (the program was updated): at once when
// nothing is syncing or uploading, else as soon as that work ends. A reload that just happened
// isn't repeated, so a chunk that stays missing can't cause a reload loop.
import { sessionStorageArea } from "../services/storage";
import { pageLoad } from "../services/page_load";

const RELOADED_AT_KEY = "sonvella.reloadedForUpdateAt";
const RECHECK_MS = 3000;
const NO_REPEAT_MS = 30_000;

const CHUNK_FAILURES = [
  "failed to fetch dynamically imported module",
  "importing a module script failed",
  "error loading dynamically imported module",
  "unable to preload css",
];

/** True for the engine's errors about a script or style chunk that couldn't be loaded. */
export function isChunkLoadError(error: unknown): boolean {
  const text = (error instanceof Error ? error.message : typeof error === "string" ? error : "").toLowerCase();
  return CHUNK_FAILURES.some((failure) => text.includes(failure));
}

const busyChecks = new Set<() => boolean>();
const beforeReloadHooks = new Set<() => void>();
let recheck: ReturnType<typeof setInterval> | null = null;

/** Work that must not be cut off by a reload registers whether it is running. */
export function registerBusy(isBusy: () => boolean): () => void {
  busyChecks.add(isBusy);
  return () => busyChecks.delete(isBusy);
}

/** Runs just before the reload (the player saves where it was). */
export function onBeforeReload(hook: () => void): () => void {
  beforeReloadHooks.add(hook);
  return () => beforeReloadHooks.delete(hook);
}

function anythingBusy(): boolean {
  return [...busyChecks].some((isBusy) => {
    try {
      return isBusy();
    } catch {
      return false;
    }
  });
}

/** Answers true when a reload was started or is waiting for work to end. */
export function reloadForUpdate(now: () => number = Date.now): boolean {
  if (anythingBusy()) {
    recheck ??= setInterval(() => {
      if (anythingBusy()) return;
      clearInterval(recheck!);
      recheck = null;
      reloadForUpdate(now);
    }, RECHECK_MS);
    return true;
  }
  const last = Number(sessionStorageArea.get(RELOADED_AT_KEY));
  if (Number.isFinite(last) && last > 0 && now() - last < NO_REPEAT_MS) return false;
  sessionStorageArea.set(RELOADED_AT_KEY, String(now()));
  for (const hook of [...beforeReloadHooks]) {
    try {
      hook();
    } catch {
      // A hook that fails must not keep the page on stale scripts.
    }
  }
  pageLoad.reload();
  return true;
}
