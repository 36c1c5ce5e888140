// "Replace file": a Kestle song's file swapped for a better copy through a resumable upload, the
// song keeping its album, details, plays, favorites and playlist places.
import { useQueryClient } from "@tanstack/react-query";
import { useRef, useState } from "react";
import { useNavigate } from "react-router";
import { LIBRARY_PREFIXES } from "../cache/invalidation";
import { getPlayer } from "../player";
import { toast } from "../services/toast";
import { DialogFooter, ProgressBar } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { replaceTrackFile } from "../uploads/replace_track";
import { replaceFileDialog } from "./delete_dialogs";
import type { ReplaceTrack } from "./delete_songs";
import { REPLACE_EXTENSIONS, acceptsReplacement, replaceIntro, replaceOutcome } from "./replace_file";
import "./edit.css";

type Step =
  | { kind: "idle" }
  | { kind: "sending"; share: number }
  | { kind: "checking" }
  | { kind: "added" | "same" | "failed"; text: string };

function Dialog({ track }: { track: ReplaceTrack }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const picker = useRef<HTMLInputElement>(null);
  const [step, setStep] = useState<Step>({ kind: "idle" });
  const [tried, setTried] = useState(false);
  const busy = step.kind === "sending" || step.kind === "checking";
  const close = replaceFileDialog.close;

  const send = async (file: File) => {
    setTried(true);
    if (!acceptsReplacement(file.name)) {
      setStep({ kind: "failed", text: "That isn’t a music file." });
      return;
    }
    setStep({ kind: "sending", share: 0 });
    let end: ReturnType<typeof replaceOutcome>;
    try {
      const result = await replaceTrackFile(track.id, file, (share) =>
        setStep(share >= 1 ? { kind: "checking" } : { kind: "sending", share }),
      );
      end = replaceOutcome(result, track, file.name);
    } catch (failure) {
      end = { kind: "failed", text: failure instanceof Error ? failure.message : "Connection lost. Try again." };
    }
    setStep(end);
    if (end.kind !== "added") return;
    toast(`Replaced the file of ${track.title}`);
    getPlayer().removeTracks([track.id]);
    const refreshed = new Set<string>([...LIBRARY_PREFIXES, "playlists", "me"]);
    await client.invalidateQueries({ predicate: (query) => refreshed.has(String(query.queryKey[0])) });
  };

  const working = step.kind === "sending" ? "Uploading…" : "Checking…";
  return (
    <Modal title={`Replace the file of ${track.title}`} onClose={close} locked={busy}>
      <div className="replace-file">
        {step.kind === "idle" && (
          <>
            <p>{replaceIntro(track)}</p>
            <p className="muted-note">Sonvella checks the new file plays all the way through before it swaps them.</p>
          </>
        )}
        {step.kind === "sending" && (
          <>
            <ProgressBar share={step.share} label="Sent" />
            <p role="status">Uploading…</p>
          </>
        )}
        {step.kind === "checking" && (
          <>
            <ProgressBar share={1} label="Sent" />
            <p role="status">Checking it plays to the end…</p>
          </>
        )}
        {(step.kind === "added" || step.kind === "same") && <p role="status">{step.text}</p>}
        {step.kind === "failed" && (
          <p className="form-error" role="alert">
            {step.text}
          </p>
        )}
        <input
          ref={picker}
          type="file"
          hidden
          aria-label="New file"
          accept={REPLACE_EXTENSIONS.join(",")}
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            if (file) void send(file);
          }}
        />
      </div>
      <DialogFooter>
        {step.kind === "added" ? (
          <>
            {track.albumId && (
              <button
                type="button"
                className="button"
                onClick={() => {
                  close();
                  navigate(`/albums/${encodeURIComponent(track.albumId!)}`);
                }}
              >
                Go to album
              </button>
            )}
            <button type="button" className="button is-primary" onClick={close}>
              Close
            </button>
          </>
        ) : (
          <>
            <button type="button" className="button" disabled={busy} onClick={close}>
              {tried ? "Close" : "Cancel"}
            </button>
            <button type="button" className="button is-primary" disabled={busy} onClick={() => picker.current?.click()}>
              {busy ? working : tried ? "Choose another file…" : "Choose file…"}
            </button>
          </>
        )}
      </DialogFooter>
    </Modal>
  );
}

export default function ReplaceFileHost() {
  const track = replaceFileDialog.use();
  return track ? <Dialog key={track.id} track={track} /> : null;
}
