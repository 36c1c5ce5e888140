// The player bar's request to show the playing album, raised by a click on its cover while the
// album wall is open: the wall answers it by flying to the album instead of leaving for its page.
const listeners = new Set<() => void>();

/** Whether a path is the album wall's: "/wall" itself or an album open on it. */
export const isWallPath = (path: string) => path === "/wall" || path.startsWith("/wall/");

export function requestShowPlayingAlbum(): boolean {
  listeners.forEach((listener) => listener());
  return listeners.size > 0;
}

/** Listens while mounted; returns the function that stops listening. */
export function onShowPlayingAlbum(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
