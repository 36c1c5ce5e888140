// An album whose name, album artist or year changes becomes another album with another id. An edit
// whose answer names the new id notes the move here: the queued songs of the album follow it (the
// player asks for their cover under the new id), and an address of the old id, such as the page
// Back returns to after a save, is replaced by the new one's.
import { getPlayer } from "../player";

const moves = new Map<string, string>();

/** Notes that `from` is now `to`; nothing for an unchanged or unknown id. */
export function albumMoved(from: string | null | undefined, to: string | null | undefined): void {
  if (!from || !to || from === to) return;
  moves.set(from, to);
  // A move back to an earlier id (an undo) ends the chain there.
  moves.delete(to);
  getPlayer().updateTracks((track) => (track.albumId === from ? { ...track, albumId: to } : track));
}

/** Where an album id moved to, following later moves; null when it did not move. */
export function movedAlbum(id: string): string | null {
  let at = id;
  const seen = new Set<string>([id]);
  for (let next = moves.get(at); next !== undefined && !seen.has(next); next = moves.get(at)) {
    seen.add(next);
    at = next;
  }
  return at === id ? null : at;
}
