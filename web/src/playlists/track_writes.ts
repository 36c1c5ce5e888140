// Writes of a playlist's track list, one queue per playlist. Every reorder or removal sends the
// whole list, so two quick edits sent side by side could reach the service out of order and the
// older list would win. Here one request per playlist is in flight; of the lists waiting only the
// newest is kept; adds wait their turn in the same queue; only the last answer is stored; and a
// refetch after a failure waits until the queue is empty.

export interface TrackWriteDeps {
  setTracks: (id: string, trackIds: string[]) => Promise<unknown>;
  addTracks: (id: string, trackIds: string[]) => Promise<unknown>;
  /** Stores an answer as the playlist's cached entry. */
  store: (id: string, answer: unknown) => void;
  /** Fetches the playlist again (after a failure, once nothing is waiting). */
  refetch: (id: string) => void;
}

type Op = { kind: "set" | "add"; trackIds: string[]; settle: { resolve: (answer: unknown) => void; reject: (error: unknown) => void }[] };

interface PlaylistQueue {
  running: boolean;
  waiting: Op[];
  failed: boolean;
}

export class PlaylistTrackWrites {
  private queues = new Map<string, PlaylistQueue>();

  constructor(private deps: TrackWriteDeps) {}

  /** Sends the whole list; a list still waiting behind the one in flight is replaced by this one. */
  set(id: string, trackIds: readonly string[]): Promise<unknown> {
    return this.enqueue(id, "set", [...trackIds]);
  }

  add(id: string, trackIds: readonly string[]): Promise<unknown> {
    return this.enqueue(id, "add", [...trackIds]);
  }

  /** True while something for this playlist is in flight or waiting. */
  busy(id: string): boolean {
    const queue = this.queues.get(id);
    return Boolean(queue && (queue.running || queue.waiting.length > 0));
  }

  private enqueue(id: string, kind: Op["kind"], trackIds: string[]): Promise<unknown> {
    const queue = this.queues.get(id) ?? { running: false, waiting: [], failed: false };
    this.queues.set(id, queue);
    return new Promise((resolve, reject) => {
      const last = queue.waiting[queue.waiting.length - 1];
      if (kind === "set" && last?.kind === "set") {
        // The older list never goes out: whoever waited for it learns the newer one's outcome.
        last.trackIds = trackIds;
        last.settle.push({ resolve, reject });
      } else {
        queue.waiting.push({ kind, trackIds, settle: [{ resolve, reject }] });
      }
      void this.drain(id, queue);
    });
  }

  private async drain(id: string, queue: PlaylistQueue): Promise<void> {
    if (queue.running) return;
    queue.running = true;
    while (queue.waiting.length > 0) {
      const op = queue.waiting.shift()!;
      try {
        const answer = op.kind === "set" ? await this.deps.setTracks(id, op.trackIds) : await this.deps.addTracks(id, op.trackIds);
        if (queue.waiting.length === 0) this.deps.store(id, answer);
        op.settle.forEach(({ resolve }) => resolve(answer));
      } catch (error) {
        queue.failed = true;
        op.settle.forEach(({ reject }) => reject(error));
      }
    }
    queue.running = false;
    this.queues.delete(id);
    if (queue.failed) this.deps.refetch(id);
  }
}
