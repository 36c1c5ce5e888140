// The song delete dialog: what deleting these Kestle songs would touch, in plain words, and the
// deletion itself. One song may be given a new file instead.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { afterMusicDeleted } from "../cache/invalidation";
import { getPlayer } from "../player";
import { toast } from "../services/toast";
import { DialogFooter, FormError } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { confirmed } from "./delete_album";
import { deleteSongsDialog, openReplaceFile } from "./delete_dialogs";
import {
  songsDeleteTitle,
  songsDoneToast,
  songsNeedConfirmWord,
  songsSubmitLabel,
  songsSummary,
  songsWhatHappens,
  type SongsPreview,
  type SongsTarget,
} from "./delete_songs";
import { ConfirmWordField, DeleteWarning } from "./DeleteParts";
import "./edit.css";

type Loaded = { preview: SongsPreview } | { error: string };

function Dialog({ target }: { target: SongsTarget }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const location = useLocation();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const close = deleteSongsDialog.close;
  const title = songsDeleteTitle(target);

  const load = useCallback(async () => {
    try {
      setLoaded({ preview: (await api.songsDeletePreview(target.ids)) as SongsPreview });
    } catch (failure) {
      setLoaded({ error: errorText(failure) });
    }
  }, [target]);
  useEffect(() => void load(), [load]);
  useEffect(() => cancel.current?.focus(), [loaded === null]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!loaded || "error" in loaded) {
    return (
      <Modal title={title} onClose={close}>
        {loaded ? <p>{loaded.error}</p> : <p role="status">Checking what this deletes…</p>}
        <DialogFooter>
          <button ref={cancel} type="button" className="button" onClick={close}>
            {loaded ? "Close" : "Cancel"}
          </button>
        </DialogFooter>
      </Modal>
    );
  }
  const preview = loaded.preview;
  const needsWord = songsNeedConfirmWord(target);
  const ready = !busy && (!needsWord || confirmed(typed));

  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    setError(null);
    let removed: string[];
    try {
      const answer = (await api.deleteSongs(target.ids)) as { albumsRemoved?: string[] } | null;
      removed = answer?.albumsRemoved ?? [];
    } catch (failure) {
      setBusy(false);
      setError(errorText(failure));
      setTyped("");
      await load();
      return;
    }
    getPlayer().removeTracks(target.ids);
    toast(songsDoneToast(target));
    close();
    target.onDone?.(removed);
    const shown = /^\/albums\/([^/]+)/.exec(location.pathname)?.[1];
    if (shown && removed.includes(decodeURIComponent(shown))) navigate("/library?type=albums", { replace: true });
    await afterMusicDeleted(client, removed);
  };

  const track = target.ids.length === 1 ? target.track : undefined;
  return (
    <Modal title={title} onClose={close} locked={busy}>
      <div className="delete-dialog">
        <p>{songsSummary(preview)}</p>
        <DeleteWarning headline="Deleted from your Kestle for good. There is no undo." lines={songsWhatHappens(preview)} />
        {track && (
          <p className="delete-instead">
            Doesn’t play right?{" "}
            <button
              type="button"
              className="link-button"
              onClick={() => {
                close();
                openReplaceFile(track);
              }}
            >
              Replace its file
            </button>{" "}
            instead and keep its plays and playlists.
          </p>
        )}
        {needsWord && <ConfirmWordField value={typed} onChange={setTyped} />}
        <FormError>{error}</FormError>
      </div>
      <DialogFooter>
        <button ref={cancel} type="button" className="button" disabled={busy} onClick={close}>
          Cancel
        </button>
        <button type="button" className="button is-danger" disabled={!ready} onClick={() => void submit()}>
          {busy ? "Deleting…" : songsSubmitLabel(target)}
        </button>
      </DialogFooter>
    </Modal>
  );
}

export default function DeleteSongsHost() {
  const target = deleteSongsDialog.use();
  return target ? <Dialog key={target.ids.join("|")} target={target} /> : null;
}
