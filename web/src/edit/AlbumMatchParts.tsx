// What the album page shows about an album's tags and copies: where its tags came from (or its
// Kestle copy's), the suggestion card when a release waits for the user, the "Find info" dialog
// while the address asks for it, and the better-copies offer.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { api } from "../api/methods";
import { afterMatchRejected } from "../cache/invalidation";
import { albumMatchQuery } from "../cache/keys";
import { toast } from "../services/toast";
import { BetterCopies } from "./BetterCopies";
import { MatchDialog } from "./MatchDialog";
import { MatchedLine } from "./MatchedLine";
import { matchErrorText, type AlbumMatchState, type ReleaseCandidate } from "./match";
import { shownMatch } from "./matched_line";
import { suggestionCardText } from "./suggestion_card";
import "./edit.css";

export interface MatchPartsAlbum {
  id: string;
  name: string;
  artist?: string | null;
  local: boolean;
  /** The Kestle copy of an album on this computer. */
  counterpartId: string | null;
  onlineId: string | null;
}

interface TrackFacts {
  title?: string;
  artist?: string | null;
  albumArtist?: string | null;
  duration?: number | null;
  trackNo?: number | null;
  discNo?: number | null;
}

/** The match line: the album's own when it has one, else its Kestle copy's; `onMoved` as for MatchedLine. */
export function AlbumMatchedLine({ album, onMoved }: { album: MatchPartsAlbum; onMoved?: (id: string) => void }) {
  const own = useQuery(albumMatchQuery(album.id));
  const counterpart = useQuery({ ...albumMatchQuery(album.counterpartId ?? ""), enabled: Boolean(album.counterpartId) });
  if (shownMatch(own.data as AlbumMatchState | undefined) || !album.counterpartId) {
    return <MatchedLine album={{ id: album.id, name: album.name, inKestle: !album.local }} onMoved={onMoved} />;
  }
  if (!shownMatch(counterpart.data as AlbumMatchState | undefined)) return null;
  return <MatchedLine album={{ id: album.counterpartId, name: album.name, inKestle: true }} shownOn={album.id} />;
}

/** The suggestion card, the match dialog of `?find=1`, and the better copies of the album. */
export function AlbumMatchParts({ album, tracks, onMoved }: { album: MatchPartsAlbum; tracks: readonly TrackFacts[]; onMoved: (id: string) => void }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [search, setSearch] = useSearchParams();
  const match = useQuery(albumMatchQuery(album.id));
  const state = match.data as AlbumMatchState | undefined;
  const [rejecting, setRejecting] = useState(false);
  const finding = search.get("find") === "1";
  const setFinding = (on: boolean) =>
    setSearch(
      (was) => {
        const next = new URLSearchParams(was);
        if (on) next.set("find", "1");
        else next.delete("find");
        return next;
      },
      { replace: !on },
    );
  const reject = async () => {
    setRejecting(true);
    try {
      const answer = await api.rejectMatch(album.id);
      await afterMatchRejected(client, album.id, answer);
      toast("Dismissed. This album won’t be looked up again.");
    } catch (error) {
      toast(matchErrorText(error), "error");
    } finally {
      setRejecting(false);
    }
  };
  const card = state?.status === "suggested" && (state.suggestions ?? []).length > 0 ? suggestionCardText(state.suggestions ?? []) : null;
  return (
    <>
      {card && (
        <section className="suggestion-card panel is-small" aria-label="Suggested release">
          <p className="suggestion-card-question">{card.question}</p>
          <p className="page-note">{card.detail}</p>
          <div className="button-row">
            <button type="button" className="button is-small is-primary" onClick={() => setFinding(true)}>
              Review
            </button>
            <button type="button" className="button is-small" disabled={rejecting} onClick={() => void reject()}>
              Not these
            </button>
          </div>
        </section>
      )}
      {album.onlineId && <BetterCopies album={album.onlineId} onReplaced={(id) => id !== album.id && onMoved(id)} />}
      {finding && (
        <MatchDialog
          albumId={album.id}
          albumName={album.name}
          albumArtist={album.artist ?? null}
          tracks={tracks.map((track) => ({
            title: track.title ?? "",
            artist: track.artist ?? null,
            albumArtist: track.albumArtist,
            duration: track.duration ?? null,
            trackNo: track.trackNo ?? null,
            discNo: track.discNo ?? null,
          }))}
          state={state}
          onUse={(candidate: ReleaseCandidate) => navigate(`/albums/${encodeURIComponent(album.id)}/edit`, { state: { release: candidate } })}
          onReject={async () => {
            await reject();
            setFinding(false);
          }}
          onClose={() => setFinding(false)}
        />
      )}
    </>
  );
}
