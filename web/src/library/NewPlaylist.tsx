// "New playlist" on the library's playlists: a button with an own server, else a menu of a plain
// playlist (the name dialog) and a smart one (the rule editor); the dialog opens what it made.
import { useQueryClient } from "@tanstack/react-query";
import { ChevronDown, Plus } from "lucide-react";
import { useState } from "react";
import { useNavigate } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { useSession } from "../app/session";
import { afterPlaylistCreated } from "../cache/invalidation";
import { DialogFooter, FormError } from "../ui/blocks";
import { MenuButton } from "../ui/MenuButton";
import { Modal } from "../ui/Modal";

export function NewPlaylistDialog({ onClose }: { onClose: () => void }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    setError(null);
    try {
      const made = (await api.createPlaylist(trimmed, [])) as { playlist?: { id?: string }; id?: string } | null;
      const id = made?.playlist?.id ?? made?.id;
      await afterPlaylistCreated(client);
      setName("");
      onClose();
      if (id) navigate(`/playlists/${encodeURIComponent(id)}`);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  return (
    <Modal title="New playlist" onClose={onClose} locked={busy}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void create();
        }}
      >
        <div className="field">
          <label htmlFor="new-playlist-name">Name</label>
          <input id="new-playlist-name" value={name} maxLength={200} data-autofocus onChange={(event) => setName(event.target.value)} />
        </div>
        <FormError>{error}</FormError>
        <DialogFooter>
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button is-primary" disabled={!name.trim() || busy}>
            Create
          </button>
        </DialogFooter>
      </form>
    </Modal>
  );
}

/** The header's and the empty list's "New playlist". */
export function NewPlaylistButton({ primary = false }: { primary?: boolean }) {
  const { own } = useSession();
  const navigate = useNavigate();
  const [dialog, setDialog] = useState(false);
  const className = primary ? "button is-primary" : "button";
  return (
    <>
      {own ? (
        <button type="button" className={className} onClick={() => setDialog(true)}>
          <Plus size={16} aria-hidden="true" /> New playlist
        </button>
      ) : (
        <MenuButton
          label="New playlist"
          wide
          className={className}
          trigger={
            <>
              <Plus size={16} aria-hidden="true" /> New playlist <ChevronDown size={14} aria-hidden="true" />
            </>
          }
          items={[
            { label: "Playlist", onSelect: () => setDialog(true) },
            { label: "Smart playlist", onSelect: () => navigate("/playlists/new-smart") },
          ]}
        />
      )}
      {dialog && <NewPlaylistDialog onClose={() => setDialog(false)} />}
    </>
  );
}
