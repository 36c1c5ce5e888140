// The album delete dialog: it asks what the deletion would touch, says it in plain words, lets the
// user choose where to delete from, and refuses to delete the only copy of songs not online yet.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { useSession } from "../app/session";
import { afterMusicDeleted } from "../cache/invalidation";
import { commandErrorText, libraryKestleCheck, libraryRemoveAlbum, libraryRemovePreview } from "../native/commands";
import { openAddToKestle } from "../online/add_to_kestle";
import { getPlayer } from "../player";
import { toast } from "../services/toast";
import { DialogFooter, FormError } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { deleteAlbumDialog } from "./delete_dialogs";
import {
  addFirstLabel,
  confirmed,
  deleteOptions,
  needsConfirmWord,
  runDelete,
  submitLabel,
  summaryLine,
  warningHeadline,
  whatHappens,
  type Choice,
  type DeleteTarget,
  type KestleCheck,
  type KestlePreview,
  type LocalPreview,
  type Previews,
} from "./delete_album";
import { ConfirmWordField, DeleteWarning } from "./DeleteParts";
import "./edit.css";

type Loaded = { previews: Previews; error: string | null };

async function loadPreviews(target: DeleteTarget): Promise<Loaded> {
  const [kestle, local, check] = await Promise.allSettled([
    target.kestleId ? (api.albumDeletePreview(target.kestleId) as Promise<KestlePreview>) : Promise.resolve(null),
    target.hereId ? (libraryRemovePreview(target.hereId) as Promise<LocalPreview>) : Promise.resolve(null),
    target.hereId ? (libraryKestleCheck(target.hereId) as Promise<KestleCheck>) : Promise.resolve(null),
  ]);
  const failed = [kestle, local].find((result) => result.status === "rejected") as PromiseRejectedResult | undefined;
  return {
    previews: {
      kestle: kestle.status === "fulfilled" ? kestle.value : null,
      local: local.status === "fulfilled" ? local.value : null,
      check: check.status === "fulfilled" ? check.value : null,
      checkError: check.status === "rejected" ? commandErrorText(check.reason) : null,
    },
    error: failed ? textOf(failed.reason) : null,
  };
}

const textOf = (error: unknown) => (typeof error === "string" ? commandErrorText(error) : errorText(error));

function Dialog({ start }: { start: DeleteTarget }) {
  const client = useQueryClient();
  const session = useSession();
  const [target, setTarget] = useState(start);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [choice, setChoice] = useState<Choice | null>(null);
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancel = useRef<HTMLButtonElement>(null);

  const load = useCallback(async (current: DeleteTarget) => {
    const next = await loadPreviews(current);
    setLoaded(next);
    const options = deleteOptions(next.previews).filter((option) => !option.disabled);
    setChoice((chosen) => (options.length === 1 && deleteOptions(next.previews).length === 1 ? options[0].choice : options.some((o) => o.choice === chosen) ? chosen : null));
  }, []);
  useEffect(() => {
    void load(start);
  }, [load, start]);
  useEffect(() => cancel.current?.focus(), [loaded === null]); // eslint-disable-line react-hooks/exhaustive-deps

  const close = deleteAlbumDialog.close;
  if (!loaded) {
    return (
      <Modal title={`Delete ${target.name}?`} onClose={close}>
        <p role="status">Checking what this deletes…</p>
        <DialogFooter>
          <button ref={cancel} type="button" className="button" onClick={close}>
            Cancel
          </button>
        </DialogFooter>
      </Modal>
    );
  }
  const p = loaded.previews;
  const nothing = !p.kestle && !(p.local && p.local.songs > 0);
  if (loaded.error || nothing) {
    return (
      <Modal title={`Delete ${target.name}?`} onClose={close}>
        <p>{loaded.error ?? "There is nothing of it to delete here."}</p>
        <DialogFooter>
          <button type="button" className="button" onClick={close}>
            Close
          </button>
        </DialogFooter>
      </Modal>
    );
  }

  const options = deleteOptions(p);
  const addFirst = addFirstLabel(p, Boolean(session.storage) && !session.own);
  const submit = async () => {
    if (!choice || busy || (needsConfirmWord(choice) && !confirmed(typed))) return;
    setBusy(true);
    setError(null);
    const outcome = await runDelete(
      choice,
      target,
      p,
      {
        kestleTrackIds: async (id) => ((await api.album(id))?.tracks ?? []).map((track: { id: string }) => track.id),
        removeLocal: async (id, keep) => ((await libraryRemoveAlbum(id, keep)) as string[] | null) ?? [],
        deleteKestle: (id, tracks) => api.deleteAlbum(id, tracks),
        dropFromQueue: (ids) => ids.length > 0 && getPlayer().removeTracks(ids),
      },
      textOf,
    );
    const gone = [outcome.left?.kestle === null ? target.kestleId : null, outcome.left?.here === null ? target.hereId : null].filter(
      (id): id is string => Boolean(id),
    );
    if (outcome.left) {
      target.onDone?.(outcome.left);
      await afterMusicDeleted(client, gone);
    }
    setBusy(false);
    if (outcome.done) {
      toast(outcome.done);
      close();
      return;
    }
    // Whatever was deleted is no longer offered: a new try does only what is left.
    const next = outcome.left ? { ...target, kestleId: outcome.left.kestle ?? undefined, hereId: outcome.left.here ?? undefined } : target;
    setTarget(next);
    setError(outcome.error ?? "Something went wrong");
    setTyped("");
    await load(next);
  };

  return (
    <Modal title={`Delete ${target.name}?`} onClose={close} locked={busy}>
      <div className="delete-dialog">
        <p>{summaryLine(p)}</p>
        <fieldset className="delete-options">
          <legend>Where to delete it from</legend>
          {options.map((option) => (
            <label key={option.choice} className={option.disabled ? "delete-option is-disabled" : "delete-option"}>
              <input
                type="radio"
                name="delete-where"
                value={option.choice}
                checked={choice === option.choice}
                disabled={option.disabled || busy}
                onChange={() => setChoice(option.choice)}
              />
              <span>
                <strong>{option.label}</strong>
                <span className="delete-option-text">{option.text}</span>
                {option.choice === "here" && addFirst && (
                  <button
                    type="button"
                    className="button is-small delete-add-first"
                    disabled={busy}
                    onClick={() => {
                      const album = p.local?.localAlbumId ?? target.hereId;
                      close();
                      if (album) openAddToKestle({ albums: [album] }, target.name);
                    }}
                  >
                    {addFirst}
                  </button>
                )}
              </span>
            </label>
          ))}
        </fieldset>
        {choice && <DeleteWarning headline={warningHeadline(choice, p)} lines={whatHappens(choice, p)} />}
        {needsConfirmWord(choice) && <ConfirmWordField value={typed} onChange={setTyped} />}
        <FormError>{error}</FormError>
      </div>
      <DialogFooter>
        <button ref={cancel} type="button" className="button" disabled={busy} onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          className="button is-danger"
          disabled={!choice || busy || (needsConfirmWord(choice) && !confirmed(typed))}
          onClick={() => void submit()}
        >
          {busy ? "Deleting…" : submitLabel(choice)}
        </button>
      </DialogFooter>
    </Modal>
  );
}

export default function DeleteAlbumHost() {
  const target = deleteAlbumDialog.use();
  return target ? <Dialog key={`${target.kestleId}|${target.hereId}`} start={target} /> : null;
}
