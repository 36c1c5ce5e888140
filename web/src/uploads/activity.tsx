// How many files of the page's upload list are at work, for the frame: the sidebar's Upload
// entry shows the number beside a moving light, the compact header a dot. Kept apart from the
// upload list itself so that the frame loads none of the upload code.
import { useSyncExternalStore } from "react";

let active = 0;
const listeners = new Set<() => void>();

/** Called by the upload list on every change. */
export function setUploadsAtWork(count: number) {
  if (count === active) return;
  active = count;
  for (const listener of listeners) listener();
}

/** How many files of the page's upload list are at work now. */
export const uploadsAtWork = () => active;

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export function useUploadsAtWork(): number {
  return useSyncExternalStore(subscribe, () => active);
}

/** Beside the sidebar's Upload entry: the moving light and the number, while files are at work. */
export function UploadsAtWorkMark() {
  const count = useUploadsAtWork();
  if (count === 0) return null;
  return (
    <span className="uploads-at-work" role="status" aria-label={`Uploading ${count}`}>
      <span className="online-light" aria-hidden="true" />
      <span aria-hidden="true">{count.toLocaleString("en-US")}</span>
      {/* A live region reads its text, not its label: the words are said, the bare number shown. */}
      <span className="visually-hidden">Uploading {count.toLocaleString("en-US")}</span>
    </span>
  );
}

/** On the compact header's Upload button: a dot while files are at work. */
export function UploadsAtWorkDot() {
  const count = useUploadsAtWork();
  return count > 0 ? (
    <span className="online-light uploads-at-work-dot" role="status" aria-label={`Uploading ${count}`}>
      <span className="visually-hidden">Uploading {count.toLocaleString("en-US")}</span>
    </span>
  ) : null;
}
