// Changing many albums or songs: waiting out "busy" answers, bounding how many lookups run at once,
// running fixes one after another with a stop between items, and the runner that keeps the last
// batch so that it can be put back as a whole. No React here; the screens wrap the runner.
import { ApiError, errorText } from "../api/client";
import { onTagsEdited } from "../cache/invalidation";
import { countLabel } from "../services/format";

/** The waits between tries of a request the service answered 429: eight tries at most. */
export const BUSY_WAITS = [1000, 2000, 5000, 10000, 20000, 30000, 30000] as const;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function retryBusy<T>(call: () => Promise<T>, waits: readonly number[] = BUSY_WAITS): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await call();
    } catch (error) {
      if (!(error instanceof ApiError && error.status === 429) || attempt >= waits.length) throw error;
      await sleep(waits[attempt]);
    }
  }
}

/** A wrapper that lets at most `n` wrapped calls run at once, starting waiting ones in arrival order. */
export function limitConcurrency(n: number): <T>(call: () => Promise<T>) => Promise<T> {
  let running = 0;
  const waiting: (() => void)[] = [];
  const next = () => {
    running--;
    waiting.shift()?.();
  };
  return <T>(call: () => Promise<T>) =>
    new Promise<T>((resolve, reject) => {
      const start = () => {
        running++;
        let result: Promise<T>;
        try {
          result = call();
        } catch (error) {
          result = Promise.reject(error);
        }
        result.then(resolve, reject).finally(next);
      };
      if (running < n) start();
      else waiting.push(start);
    });
}

/** What a fix did: the album it left behind, and how to take it back. */
export interface FixResult {
  albumId: string;
  /** The album's name, for the sentence that says an outside edit turned undo off. */
  name?: string;
  undo: () => Promise<unknown>;
}

export interface InOrderResult<I, R> {
  done: R[];
  failed: { item: I; error: string }[];
  stopped: I[];
}

export async function runInOrder<I, R>(
  items: readonly I[],
  fix: (item: I) => Promise<R>,
  {
    signal,
    onStart,
    onEnd,
  }: { signal?: AbortSignal; onStart?: (index: number) => void; onEnd?: (index: number, error?: string) => void } = {},
): Promise<InOrderResult<I, R>> {
  const result: InOrderResult<I, R> = { done: [], failed: [], stopped: [] };
  for (const [index, item] of items.entries()) {
    if (signal?.aborted) {
      result.stopped.push(...items.slice(index));
      break;
    }
    onStart?.(index);
    try {
      result.done.push(await fix(item));
      onEnd?.(index);
    } catch (error) {
      const text = errorText(error);
      result.failed.push({ item, error: text });
      onEnd?.(index, text);
    }
  }
  return result;
}

/** Puts back every result, newest first; counts the failures and keeps the first one's text. */
export async function undoAll(
  results: readonly FixResult[],
  progress?: (count: number) => void,
): Promise<{ failed: number; error?: string }> {
  let failed = 0;
  let error: string | undefined;
  let count = 0;
  for (const result of [...results].reverse()) {
    try {
      await result.undo();
    } catch (failure) {
      failed++;
      error ??= errorText(failure);
    }
    progress?.(++count);
  }
  return { failed, error };
}

export type Noun = "album" | "song" | "item";

export interface LastBatch {
  label: string;
  done: FixResult[];
  noun: Noun;
}

export interface RunnerState {
  last: LastBatch | null;
  /** How many were put back so far while an undo runs. */
  undoing: number | null;
  /** Why the last batch can no longer be undone, once an outside edit touched it. */
  undoOff: string | null;
}

export interface RunnerHooks {
  refresh: () => Promise<unknown> | void;
  toast: (text: string, tone?: "info" | "error") => void;
  /** Where outside edits are announced; the player's queue and every editor tell it. */
  watchEdits?: typeof onTagsEdited;
}

export const nounCount = (n: number, noun: Noun) => countLabel(n, noun);

/**
 * One per screen. Keeps the screen's last batch until the next replaces it, the user hides it, or
 * an edit from elsewhere touches one of its albums: a local undo takes back the newest edit of an
 * album, so after someone else's edit it would take back the wrong one.
 */
export class BatchRunner {
  private state: RunnerState = { last: null, undoing: null, undoOff: null };
  private listeners = new Set<() => void>();
  private busy = 0;
  private stopWatching: () => void;

  constructor(private hooks: RunnerHooks) {
    this.stopWatching = (hooks.watchEdits ?? onTagsEdited)((edit) => this.outsideEdit(edit));
  }

  snapshot = (): RunnerState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  dispose(): void {
    this.stopWatching();
    this.listeners.clear();
  }

  private set(change: Partial<RunnerState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  async apply<I>(
    label: string,
    items: readonly I[],
    fix: (item: I) => Promise<FixResult>,
    options: Parameters<typeof runInOrder>[2] = {},
    noun: Noun = "item",
    append = false,
  ): Promise<InOrderResult<I, FixResult>> {
    this.busy++;
    try {
      const result = await runInOrder(items, fix, options);
      if (result.done.length > 0) {
        const earlier = append && this.state.last ? this.state.last.done : [];
        this.set({ last: { label, done: [...earlier, ...result.done], noun }, undoOff: null });
      }
      return result;
    } finally {
      this.busy--;
    }
  }

  async undo(): Promise<void> {
    const last = this.state.last;
    if (!last || this.state.undoing !== null) return;
    this.busy++;
    this.set({ undoing: 0 });
    try {
      const { failed, error } = await undoAll(last.done, (count) => this.set({ undoing: count }));
      this.set({ last: null, undoing: null });
      await this.refresh();
      if (failed === 0) this.hooks.toast(`Put back ${nounCount(last.done.length, last.noun)}.`);
      else this.hooks.toast(`${nounCount(failed, last.noun)} couldn't be put back. ${error ?? ""}`.trim(), "error");
    } finally {
      this.busy--;
      if (this.state.undoing !== null) this.set({ undoing: null });
    }
  }

  async refresh(): Promise<void> {
    await this.hooks.refresh();
  }

  hide(): void {
    this.set({ last: null, undoOff: null });
  }

  private outsideEdit(edit: { tracks?: { id: string; albumId?: string }[]; artChanged?: { albumId: string }[] }): void {
    const last = this.state.last;
    if (!last || this.busy > 0) return;
    const touched = new Set([
      ...(edit.tracks ?? []).map((track) => track.albumId).filter((id): id is string => typeof id === "string"),
      ...(edit.artChanged ?? []).map((art) => art.albumId),
    ]);
    const hit = last.done.find((result) => touched.has(result.albumId));
    if (!hit) return;
    this.set({ last: null, undoOff: `Undo is off: ${hit.name ?? "an album"} was edited since` });
  }
}
