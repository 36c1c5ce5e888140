// Peeks at every review card's first file at once (its tags, and its picture when the folder has no
// art), then reads each card's tags and looks the card up on MusicBrainz, one card after another,
// and keeps each card's edit: a near-certain match is used by itself once when details are filled
// in, any other is used on the user's word, and "Undo" drops the whole edit.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../api/methods";
import { releaseLink, type ReleaseCandidate } from "../edit/match";
import { uploadDetails } from "../online/preferences";
import { readAtMost, readFileTags, type FileTags } from "./file_tags";
import { candidatesOf, cardFacts, candidateStatus, editFromRelease, findBody, firstCandidate, type CardLookup, type ReviewEdit } from "./lookup";
import type { ReviewAlbum } from "./review";

const TAG_READS_AT_ONCE = 3;

/** The tags of the album's music files by path (files whose tags can't be read are left out); the first file's picture too. */
async function albumTags(album: ReviewAlbum): Promise<Map<string, FileTags>> {
  const read = await readAtMost(album.files, TAG_READS_AT_ONCE, async (file) =>
    readFileTags(await file.open().catch(() => new Blob()), file.path, { picture: file === album.files[0] && !album.art }));
  const tags = new Map<string, FileTags>();
  album.files.forEach((pick, index) => {
    if (read[index]) tags.set(pick.path, read[index]!);
  });
  return tags;
}

/** The first music file's tags, with its picture when the folder brings no art; null when unreadable. */
async function peek(album: ReviewAlbum): Promise<{ path: string; tags: FileTags | null } | null> {
  const first = album.files[0];
  if (!first) return null;
  return { path: first.path, tags: await readFileTags(await first.open().catch(() => new Blob()), first.path, { picture: !album.art }) };
}

/** The release with its tracks: a candidate without them is asked for again by its link. */
async function fullRelease(album: ReviewAlbum, tags: ReadonlyMap<string, FileTags> | undefined, candidate: ReleaseCandidate): Promise<ReleaseCandidate> {
  if (candidate.tracks?.length) return candidate;
  const facts = cardFacts(album, tags);
  const answer = await api.findReleases(findBody(facts, releaseLink(candidate.releaseMbid), { withTracks: false }));
  const found = (answer as { candidates?: ReleaseCandidate[] } | null)?.candidates?.find((item) => item.releaseMbid === candidate.releaseMbid);
  return found?.tracks?.length ? { ...candidate, ...found } : candidate;
}

export function useReviewLookups(albums: readonly ReviewAlbum[]) {
  const [lookups, setLookups] = useState<ReadonlyMap<string, CardLookup>>(new Map());
  const [tags, setTags] = useState<ReadonlyMap<string, ReadonlyMap<string, FileTags>>>(new Map());
  const tagsNow = useRef(tags);
  tagsNow.current = tags;
  const [edits, setEdits] = useState<ReadonlyMap<string, ReviewEdit>>(new Map());
  const [using, setUsing] = useState<ReadonlySet<string>>(new Set());
  const running = useRef(false);
  const autoUsed = useRef(new Set<string>());
  const current = useRef(albums);
  current.current = albums;
  const asked = useRef(new Set<string>());
  // The peeks: what each card shows until its lookup has read all its files. They don't wait for
  // the lookups, which go one card at a time, so a card far down the list shows its own names,
  // format and cover at once rather than what its path says.
  const [peeks, setPeeks] = useState<ReadonlyMap<string, { path: string; tags: FileTags | null } | null>>(new Map());
  const peeked = useRef(new Set<string>());
  useEffect(() => {
    const waiting = albums.filter((album) => !peeked.current.has(album.id));
    if (waiting.length === 0) return;
    for (const album of waiting) peeked.current.add(album.id);
    void readAtMost(waiting, TAG_READS_AT_ONCE, async (album) => {
      const read = await peek(album).catch(() => null);
      if (peeked.current.has(album.id)) setPeeks((all) => new Map(all).set(album.id, read));
    });
  }, [albums]);
  // Each card's tags as far as they are known: all its files once read, else its first file's.
  const shownTags = useMemo(() => {
    const shown = new Map(tags);
    for (const [id, read] of peeks) {
      if (!shown.has(id)) shown.set(id, read?.tags ? new Map([[read.path, read.tags]]) : new Map());
    }
    return shown as ReadonlyMap<string, ReadonlyMap<string, FileTags>>;
  }, [tags, peeks]);

  const use = useCallback(async (album: ReviewAlbum, candidate: ReleaseCandidate, auto = false) => {
    setUsing((ids) => new Set(ids).add(album.id));
    try {
      const own = tagsNow.current.get(album.id);
      const release = await fullRelease(album, own, candidate);
      setEdits((all) => new Map(all).set(album.id, editFromRelease(cardFacts(album, own), release, all.get(album.id), auto)));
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

  /** The edit typed in "Edit details" (none: the album keeps what its files say). */
  const setEdit = useCallback((id: string, edit: ReviewEdit | undefined) => setEdits((all) => {
    const next = new Map(all);
    if (edit) next.set(id, edit);
    else next.delete(id);
    return next;
  }), []);

  /** Asks a card's lookup again at once (the finder's "Try again"), its tags read anew when they were not. */
  const retry = useCallback((album: ReviewAlbum) => {
    asked.current.add(album.id);
    setLookups((all) => new Map(all).set(album.id, { state: "looking" }));
    const known = tagsNow.current.get(album.id);
    (known ? Promise.resolve(known) : albumTags(album))
      .then((read) => {
        setTags((all) => new Map(all).set(album.id, read));
        return api.findReleases(findBody(cardFacts(album, read)));
      })
      .then(
        (answer) => setLookups((all) => new Map(all).set(album.id, { state: "answered", candidate: firstCandidate(answer), candidates: candidatesOf(answer) })),
        () => setLookups((all) => new Map(all).set(album.id, { state: "failed" })),
      );
  }, []);

  /** The finder's lookup: a card the queue has not reached yet is looked up at once, not in its turn. */
  const lookNow = useCallback((album: ReviewAlbum) => {
    if (!asked.current.has(album.id)) retry(album);
  }, [retry]);

  // One lookup at a time, in the cards' order; a failed one shows as failed and is not asked again
  // on its own (asking in a loop would only repeat the failure).
  useEffect(() => {
    if (running.current) return;
    const next = albums.find((album) => !asked.current.has(album.id));
    if (!next) return;
    running.current = true;
    asked.current.add(next.id);
    setLookups((all) => new Map(all).set(next.id, { state: "looking" }));
    albumTags(next)
      .then((read) => {
        setTags((all) => new Map(all).set(next.id, read));
        return api.findReleases(findBody(cardFacts(next, read))).then((answer) => ({ answer, read }));
      })
      .then(
        ({ answer, read }) => {
          const candidate = firstCandidate(answer);
          setLookups((all) => new Map(all).set(next.id, { state: "answered", candidate, candidates: candidatesOf(answer) }));
          const stillPicked = current.current.some((album) => album.id === next.id);
          if (candidate && stillPicked && candidateStatus(candidate) === "strong" && uploadDetails() === "fill" && !autoUsed.current.has(next.id)) {
            autoUsed.current.add(next.id);
            tagsNow.current = new Map(tagsNow.current).set(next.id, read);
            void use(next, candidate, true);
          }
        },
        () => {
          setLookups((all) => new Map(all).set(next.id, { state: "failed" }));
        },
      )
      .finally(() => {
        running.current = false;
        setLookups((all) => new Map(all)); // wakes the effect for the next card
      });
  }, [albums, lookups, use]);

  const forget = useCallback(() => {
    asked.current.clear();
    peeked.current.clear();
    setPeeks(new Map());
    autoUsed.current.clear();
    setLookups(new Map());
    setTags(new Map());
    setEdits(new Map());
  }, []);

  return { lookups, tags: shownTags, edits, using, use, undo, setEdit, retry, lookNow, forget };
}
