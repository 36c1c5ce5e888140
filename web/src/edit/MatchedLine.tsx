// The album's matched line: where its tags came from, with "Restore my tags" when the match can be
// undone, and the dialog that asks before putting the old tags back.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useNavigate } from "react-router";
import { api } from "../api/methods";
import { afterMatchApplied } from "../cache/invalidation";
import { albumMatchQuery } from "../cache/keys";
import { toast } from "../services/toast";
import { DialogFooter, FormError } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { releaseLink, matchErrorText, type AlbumMatchState } from "./match";
import { matchedLineText, restoreQuestion, shownMatch } from "./matched_line";
import { albumMoved } from "./moved_albums";
import "./edit.css";

export interface MatchedAlbum {
  id: string;
  name: string;
  /** An album in the Kestle rather than on this computer. */
  inKestle: boolean;
}

/**
 * The line for `album`'s own match state. With `shownOn`, the album is the Kestle copy of the album
 * on that page: a restore there refreshes that page instead of moving to another album. A restore
 * that gives the album a new id calls `onMoved` (the album stage follows it), else opens its page.
 */
export function MatchedLine({ album, shownOn, onMoved }: { album: MatchedAlbum; shownOn?: string; onMoved?: (id: string) => void }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const match = useQuery(albumMatchQuery(album.id));
  const [asking, setAsking] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const applied = shownMatch(match.data as AlbumMatchState | undefined);
  if (!applied) return null;
  const { text, tooltip } = matchedLineText(applied, album.inKestle);

  const restore = async () => {
    setRestoring(true);
    setError(null);
    try {
      const answer = (await api.undoMatch(album.id)) as { album?: { album?: { id?: string } }; match?: unknown };
      const movedTo = answer.album?.album?.id;
      // Queued songs follow the album to its id first, so that the new cover reaches them too.
      albumMoved(album.id, movedTo);
      await afterMatchApplied(client, movedTo ?? album.id, answer);
      toast(`Restored your tags for ${album.name}${album.inKestle ? " in your Kestle" : ""}`);
      setAsking(false);
      if (shownOn) await client.invalidateQueries({ queryKey: ["album", shownOn] });
      else if (movedTo && movedTo !== album.id) {
        if (onMoved) onMoved(movedTo);
        else navigate(`/albums/${encodeURIComponent(movedTo)}`, { replace: true });
      }
    } catch (failure) {
      setError(matchErrorText(failure));
    } finally {
      setRestoring(false);
    }
  };

  return (
    <div className="matched-line">
      <a href={releaseLink(applied.releaseMbid)} target="_blank" rel="noreferrer" title={tooltip}>
        {text}
      </a>
      {applied.canUndo && (
        <button type="button" className="link-button" disabled={restoring} onClick={() => setAsking(true)}>
          {restoring ? "Restoring" : "Restore my tags"}
        </button>
      )}
      {asking && (
        <Modal title="Restore your tags?" onClose={() => setAsking(false)} locked={restoring}>
          <p className="restore-question">{restoreQuestion(album.name, album.inKestle, applied.releaseMbid)}</p>
          <FormError>{error}</FormError>
          <DialogFooter>
            <button type="button" className="button" disabled={restoring} onClick={() => setAsking(false)}>
              Cancel
            </button>
            <button type="button" className="button is-primary" disabled={restoring} onClick={() => void restore()}>
              {restoring ? "Restoring" : "Restore"}
            </button>
          </DialogFooter>
        </Modal>
      )}
    </div>
  );
}
