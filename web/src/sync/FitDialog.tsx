// "Fit it on {name}": what to do when a sync won't fit on the player's card. The choice changes
// the player (fill the card, or smaller files) and says so in a notice.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { formatSize } from "../services/format";
import { toast } from "../services/toast";
import { DialogFooter } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { fitChange, fitNeedText, fitOffer, type FitChoice } from "./fit";
import type { SyncPlan } from "./plan";
import type { SyncPlayer } from "./players";

export function FitDialog({ player, plan, short, onClose }: { player: SyncPlayer; plan: SyncPlan | undefined; short: number | null; onClose: () => void }) {
  const client = useQueryClient();
  const offer = fitOffer(player, plan);
  const [choice, setChoice] = useState<FitChoice>(offer.fill ? "fill" : "smaller");
  const [busy, setBusy] = useState(false);
  const choices = [
    offer.fill && {
      value: "fill" as const,
      label: "Fill the card",
      text: "Favorites first, then your most played and newest albums, until the card is full. Whole albums, never half of one.",
    },
    offer.saving !== null && {
      value: "smaller" as const,
      label: "Smaller files on this player",
      text: `MP3 320 kbps on ${player.name} only, about ${formatSize(offer.saving)} smaller. Your Kestle keeps the originals.`,
    },
  ].filter((entry) => !!entry);
  const apply = async () => {
    const { change, notice } = fitChange(choice, player.name);
    setBusy(true);
    try {
      await api.updatePlayer(player.id, change);
      toast(notice);
      onClose();
    } catch (error) {
      toast(errorText(error), "error");
      setBusy(false);
    }
    await client.invalidateQueries({ queryKey: ["syncPlayers"] });
    await client.invalidateQueries({ queryKey: ["syncPlan", "player", player.id] });
  };
  return (
    <Modal title={`Fit it on ${player.name}`} onClose={onClose} locked={busy}>
      <p>{fitNeedText(short)}</p>
      {choices.length ? (
        <>
          <p className="sync-muted">Pick how to make it fit. You can change it later in What goes on and Player settings.</p>
          <div className="sync-fit-choices" role="radiogroup" aria-label="How to make it fit">
            {choices.map((entry) => (
              <label key={entry.value} className={choice === entry.value ? "sync-fit-choice is-active" : "sync-fit-choice"}>
                <input type="radio" name="fit" checked={choice === entry.value} onChange={() => setChoice(entry.value)} />
                <span>
                  <strong>{entry.label}</strong>
                  <small>{entry.text}</small>
                </span>
              </label>
            ))}
          </div>
        </>
      ) : (
        <p>{player.name} already gets what fits in small files. Free up space on the card, or use a bigger one.</p>
      )}
      <DialogFooter>
        <button type="button" className="button" onClick={onClose}>
          {choices.length ? "Cancel" : "Close"}
        </button>
        {choices.length > 0 && (
          <button type="button" className="button is-primary" disabled={busy} onClick={() => void apply()}>
            {choice === "fill" ? "Fill the card" : "Use smaller files"}
          </button>
        )}
      </DialogFooter>
    </Modal>
  );
}
