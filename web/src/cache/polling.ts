// Polling rules of cached answers that are still being worked on by the service: how often to ask
// again, and for how long.
import { hashKey, type Query, type QueryKey } from "@tanstack/react-query";

type AnyQuery = Query<any, any, any, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface PendingPoll {
  (query: AnyQuery): number | false;
  /** When the polling window of `queryKey` began (its first "pending" answer), if one is open. */
  startedAt(queryKey: QueryKey): number | undefined;
  /** Opens a new window for `queryKey` now, so that a refetch that stays pending polls again. */
  restart(queryKey: QueryKey): void;
}

/**
 * Asks again every `everyMs` while the answer says "pending", for at most `limitMs` counted from
 * the first "pending" answer of that key. Any other answer forgets that moment. Make one per kind
 * of query and keep it: the windows live in it.
 */
export function pendingPoll(
  everyMs: number,
  limitMs: number,
  isPending: (data: unknown) => boolean = (data) => (data as { status?: unknown } | undefined)?.status === "pending",
  now: () => number = () => Date.now(),
): PendingPoll {
  const firstPending = new Map<string, number>();
  const poll = (query: AnyQuery): number | false => {
    const data = query.state.data;
    if (data === undefined || !isPending(data)) {
      firstPending.delete(query.queryHash);
      return false;
    }
    let since = firstPending.get(query.queryHash);
    if (since === undefined) firstPending.set(query.queryHash, (since = now()));
    return now() - since < limitMs ? everyMs : false;
  };
  return Object.assign(poll, {
    startedAt: (queryKey: QueryKey) => firstPending.get(hashKey(queryKey)),
    restart: (queryKey: QueryKey) => void firstPending.set(hashKey(queryKey), now()),
  });
}

/** Asks again every `everyMs` while `busy` holds and the entry has had at most `maxUpdates` updates. */
export function pollWhile(everyMs: number, busy: (data: any) => boolean, maxUpdates = Infinity) { // eslint-disable-line @typescript-eslint/no-explicit-any
  return (query: AnyQuery): number | false => {
    const data = query.state.data;
    if (data === undefined || !busy(data)) return false;
    return query.state.dataUpdateCount <= maxUpdates ? everyMs : false;
  };
}
