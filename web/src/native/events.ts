// Subscriptions to the program's events whose life follows a screen: the unsubscribe function is
// kept, and when the screen went away before the subscription settled, it is called on arrival.
import { useEffect, useRef } from "react";
import { listen, type NativeEvent, type UnlistenFn } from "./bridge";

type Listen = <T>(event: string, handler: (event: NativeEvent<T>) => void) => Promise<UnlistenFn>;

/** Subscribes now; the answer ends the subscription, whether or not it has settled yet. */
export function subscribe<T = unknown>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
  listenTo: Listen = listen,
): () => void {
  let ended = false;
  let unlisten: UnlistenFn | null = null;
  listenTo<T>(event, (received) => {
    if (!ended) handler(received);
  }).then(
    (stop) => {
      if (ended) stop();
      else unlisten = stop;
    },
    (failure: unknown) => {
      // Without live updates the screen still works; those that matter also poll.
      console.error(`sonvella: no live "${event}" updates:`, failure);
    },
  );
  return () => {
    ended = true;
    unlisten?.();
    unlisten = null;
  };
}

/** Subscribes while the calling screen is shown; the latest handler is always the one called. */
export function useNativeEvent<T = unknown>(event: string, handler: (event: NativeEvent<T>) => void, enabled = true) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    return subscribe<T>(event, (received) => latest.current(received));
  }, [event, enabled]);
}
