// The better-copies offer: for all offers, one album, or some tracks. "Keep the better copies"
// swaps them in the Kestle; "Keep both" hides the offer on every screen.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { api } from "../api/methods";
import { betterCopiesQuery } from "../cache/keys";
import { toast } from "../services/toast";
import { BusyLabel } from "../ui/blocks";
import { editErrorText } from "./edit_errors";
import { keepBoth, offerHeading, offerText, replacedToast, shownOffers, type BetterCopyOffer } from "./better_copies";

function Offer({ offer, onReplaced, onKept }: { offer: BetterCopyOffer; onReplaced: (albumId: string) => void; onKept: () => void }) {
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const replace = async () => {
    setBusy(true);
    try {
      const answer = await api.replaceWithBetter(offer.pairs.map((pair) => ({ keep: pair.keep.id, drop: pair.drop.id })));
      toast(replacedToast(offer, answer ?? {}));
      await client.invalidateQueries();
      onReplaced(offer.albumId);
    } catch (error) {
      toast(editErrorText(error), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="card better-copies">
      <h3>{offerHeading(offer)}</h3>
      <p>{offerText(offer)}</p>
      <button type="button" className="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? "Hide songs" : "Show songs"}
      </button>
      {open && (
        <ul className="better-copies-songs">
          {offer.pairs.map((pair) => (
            <li key={pair.drop.id}>
              {pair.keep.title} <span className="chip">{pair.drop.format}</span> → <span className="chip">{pair.keep.format}</span>
            </li>
          ))}
        </ul>
      )}
      <div className="button-row">
        <button type="button" className="button" disabled={busy} onClick={() => { keepBoth(offer); onKept(); }}>
          Keep both
        </button>
        <button type="button" className="button is-primary" disabled={busy} onClick={() => void replace()}>
          <BusyLabel busy={busy} idle="Keep the better copies" working="Replacing…" />
        </button>
      </div>
    </section>
  );
}

/** Every offer, one album's (`album`), or some tracks' (`tracks`); nothing when none is left. */
export function BetterCopies({
  album = null,
  tracks = null,
  onReplaced = () => {},
}: {
  album?: string | null;
  tracks?: string[] | null;
  onReplaced?: (albumId: string) => void;
}) {
  const answer = useQuery(betterCopiesQuery(album, tracks));
  const [, setKeptCount] = useState(0);
  const offers = shownOffers((answer.data?.albums ?? []) as BetterCopyOffer[]);
  if (offers.length === 0) return null;
  return (
    <div className="better-copies-list">
      {offers.map((offer) => (
        <Offer key={`${offer.albumId}:${offer.pairs.length}`} offer={offer} onReplaced={onReplaced} onKept={() => setKeptCount((n) => n + 1)} />
      ))}
    </div>
  );
}
