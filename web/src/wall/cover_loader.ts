// The wall's covers are fetched and decoded off the frame: a case shows its cover only once the
// image is decoded (a plain colour until then), a few loads run at a time, and none starts while
// the wall is flung, so that a fling over thousands of albums costs each frame what one over a
// few costs. Covers decoded once stay known for the page's life, so they show at once again.
const decoded = new Set<string>();
interface Asker {
  ready: () => void;
  failed: () => void;
}
const waiting = new Map<string, Set<Asker>>();
const MOST_AT_ONCE = 6;
const loading = new Set<string>();
let running = 0;
let held = false;
// Covers decoded while held: shown together once the wall slows down.
const decodedWhileHeld: Asker[] = [];

/** Whether the cover at this address is decoded and can be drawn without work on the frame. */
export const coverReady = (url: string) => decoded.has(url);

/**
 * Holds new loads, and the showing of covers decoded meanwhile, while the wall moves fast; `false`
 * shows those and lets the waiting loads go, newest asked first.
 */
export function holdCoverLoads(hold: boolean): void {
  if (held === hold) return;
  held = hold;
  if (!held) for (const asker of decodedWhileHeld.splice(0)) asker.ready();
  pump();
}

/** Asks for the cover: `ready` runs once it is decoded, `failed` when it can't be. Answers a cancel. */
export function wantCover(url: string, ready: () => void, failed: () => void): () => void {
  const asker = { ready, failed };
  if (decoded.has(url)) {
    ready();
    return () => {};
  }
  let listeners = waiting.get(url);
  if (!listeners) {
    listeners = new Set();
    waiting.set(url, listeners);
  }
  listeners.add(asker);
  pump();
  return () => {
    const left = waiting.get(url);
    left?.delete(asker);
    const shown = decodedWhileHeld.indexOf(asker);
    if (shown >= 0) decodedWhileHeld.splice(shown, 1);
    // A case that left the view before its turn asks nothing.
    if (left && left.size === 0 && !loading.has(url)) waiting.delete(url);
  };
}

function pump(): void {
  if (held) return;
  // The newest asks are the cases in view now.
  const order = [...waiting.keys()].reverse();
  for (const url of order) {
    if (running >= MOST_AT_ONCE) return;
    if (loading.has(url)) continue;
    loading.add(url);
    running += 1;
    const image = new Image();
    image.decoding = "async";
    image.src = url;
    image
      .decode()
      .then(
        () => {
          decoded.add(url);
          for (const asker of waiting.get(url) ?? []) {
            if (held) decodedWhileHeld.push(asker);
            else asker.ready();
          }
        },
        () => {
          for (const asker of waiting.get(url) ?? []) asker.failed();
        },
      )
      .finally(() => {
        waiting.delete(url);
        loading.delete(url);
        running -= 1;
        pump();
      });
  }
}
