// Looks every review card up on MusicBrainz, one card after another, and keeps each card's edit:
// a near-certain match is used by itself once when details are filled in, any other is used on
// the user's word, and "Undo" drops the whole edit.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api/methods";
import { releaseLink, type ReleaseCandidate } from "../edit/match";
import { uploadDetails } from "../online/preferences";
import { cardFacts, candidateStatus, editFromRelease, findBody, firstCandidate, type CardLookup, type ReviewEdit } from "./lookup";
import type { ReviewAlbum } from "./review";

/** The release with its tracks: a candidate without them is asked for again by its link. */
async function fullRelease(album: ReviewAlbum, candidate: ReleaseCandidate): Promise<ReleaseCandidate> {
  if (candidate.tracks?.length) return candidate;
  const facts = cardFacts(album);
  const answer = await api.findReleases(findBody(facts, releaseLink(candidate.releaseMbid)));
  const found = (answer as { candidates?: ReleaseCandidate[] } | null)?.candidates?.find((item) => item.releaseMbid === candidate.releaseMbid);
  return found?.tracks?.length ? { ...candidate, ...found } : candidate;
}

export function useReviewLookups(albums: readonly ReviewAlbum[]) {
  const [lookups, setLookups] = useState<ReadonlyMap<string, CardLookup>>(new Map());
  const [edits, setEdits] = useState<ReadonlyMap<string, ReviewEdit>>(new Map());
  const [using, setUsing] = useState<ReadonlySet<string>>(new Set());
  const running = useRef(false);
  const autoUsed = useRef(new Set<string>());
  const current = useRef(albums);
  current.current = albums;
  const asked = useRef(new Set<string>());

  const use = useCallback(async (album: ReviewAlbum, candidate: ReleaseCandidate, auto = false) => {
    setUsing((ids) => new Set(ids).add(album.id));
    try {
      const release = await fullRelease(album, candidate);
      setEdits((all) => new Map(all).set(album.id, editFromRelease(cardFacts(album), release, all.get(album.id), auto)));
    } catch {
      // The card keeps what its files say; the user can try again.
    } finally {
      setUsing((ids) => {
        const next = new Set(ids);
        next.delete(album.id);
        return next;
      });
    }
  }, []);

  const undo = useCallback((id: string) => setEdits((all) => {
    const next = new Map(all);
    next.delete(id);
    return next;
  }), []);

  // One lookup at a time, in the cards' order; a failed one shows as failed and is not asked again
  // on its own (asking in a loop would only repeat the failure).
  useEffect(() => {
    if (running.current) return;
    const next = albums.find((album) => !asked.current.has(album.id));
    if (!next) return;
    running.current = true;
    asked.current.add(next.id);
    setLookups((all) => new Map(all).set(next.id, { state: "looking" }));
    api.findReleases(findBody(cardFacts(next))).then(
      (answer) => {
        const candidate = firstCandidate(answer);
        setLookups((all) => new Map(all).set(next.id, { state: "answered", candidate }));
        const stillPicked = current.current.some((album) => album.id === next.id);
        if (candidate && stillPicked && candidateStatus(candidate) === "strong" && uploadDetails() === "fill" && !autoUsed.current.has(next.id)) {
          autoUsed.current.add(next.id);
          void use(next, candidate, true);
        }
      },
      () => {
        setLookups((all) => new Map(all).set(next.id, { state: "failed" }));
      },
    ).finally(() => {
      running.current = false;
      setLookups((all) => new Map(all)); // wakes the effect for the next card
    });
  }, [albums, lookups, use]);

  const forget = useCallback(() => {
    asked.current.clear();
    autoUsed.current.clear();
    setLookups(new Map());
    setEdits(new Map());
  }, []);

  return { lookups, edits, using, use, undo, forget };
}
