// Polling rules of cached answers that are still being worked on by the service: how often to ask
// again, and for how long.
import type { Query } from "@tanstack/react-query";

type AnyQuery = Query<any, any, any, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

/**
 * Asks again every `everyMs` while the answer says "pending", for at most `limitMs` counted from
 * the first "pending" answer of that key. Any other answer forgets that moment.
 */
export function pendingPoll(
  everyMs: number,
  limitMs: number,
  isPending: (data: unknown) => boolean = (data) => (data as { status?: unknown } | undefined)?.status === "pending",
  now: () => number = () => Date.now(),
) {
  const firstPending = new Map<string, number>();
  return (query: AnyQuery): number | false => {
    const data = query.state.data;
    if (data === undefined || !isPending(data)) {
      firstPending.delete(query.queryHash);
      return false;
    }
    let since = firstPending.get(query.queryHash);
    if (since === undefined) firstPending.set(query.queryHash, (since = now()));
    return now() - since < limitMs ? everyMs : false;
  };
}

/** Asks again every `everyMs` while `busy` holds and the entry has had at most `maxUpdates` updates. */
export function pollWhile(everyMs: number, busy: (data: any) => boolean, maxUpdates = Infinity) { // eslint-disable-line @typescript-eslint/no-explicit-any
  return (query: AnyQuery): number | false => {
    const data = query.state.data;
    if (data === undefined || !busy(data)) return false;
    return query.state.dataUpdateCount <= maxUpdates ? everyMs : false;
  };
}
