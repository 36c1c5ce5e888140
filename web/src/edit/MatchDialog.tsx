// "Find info": the user searches MusicBrainz (or sees the album's suggestions), compares each
// release track by track with their files, and picks the one to fill the editor with.
import { Disc3 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api } from "../api/methods";
import { outsideLinkProps } from "../services/outside_links";
import { countLabel, formatClock } from "../services/format";
import { DialogFooter, FormError } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import {
  compareRows,
  matchErrorText,
  releaseDetails,
  releaseLink,
  releaseSource,
  scoreText,
  scoreTier,
  trackCountText,
  type AlbumMatchState,
  type ReleaseCandidate,
  type UserTrack,
} from "./match";

function TrackComparison({ tracks, candidate }: { tracks: readonly UserTrack[]; candidate: ReleaseCandidate }) {
  const source = releaseSource(candidate.releaseMbid);
  const rows = compareRows(tracks, candidate.tracks ?? []);
  const both = rows.filter((row) => row.mine && row.theirs);
  const changed = rows.filter((row) => row.titleChanged).length;
  const off = rows.filter((row) => row.lengthOff).length;
  let summary = both.length === 0 ? "None of your tracks line up with this release." : changed === 0 ? "Track titles already match." : `${countLabel(changed, "title")} will change.`;
  if (off > 0) summary += ` ${countLabel(off, "track")} differ in length by more than a few seconds.`;
  const length = (seconds: number | null) => (seconds === null ? "" : formatClock(seconds));
  return (
    <div className="track-comparison">
      <p className="page-note">{summary}</p>
      <table>
        <thead>
          <tr>
            <th scope="col">Your files</th>
            <th scope="col">{source}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row, index) => (
            <tr key={index}>
              <td>
                {row.mine ? (
                  <>
                    <span className="compare-position">{row.mine.position}</span> {row.mine.title}
                  </>
                ) : (
                  <span className="page-note">Not on this release, keeps your file's title</span>
                )}
              </td>
              <td className={row.titleChanged ? "is-changed" : "is-same"}>
                {row.theirs && (
                  <>
                    <span className="compare-position">{row.theirs.position}</span> {row.theirs.title}{" "}
                    <span className={row.lengthOff ? "compare-length is-off" : "compare-length"} title={row.lengthOff ? "The length is quite different" : undefined}>
                      {length(row.theirs.duration)}
                    </span>
                  </>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

/** One release of a list: its row (cover, names, details, score, "Use this") and, when open, its body (the track comparison unless given). */
export function CandidateCard({
  candidate,
  tracks,
  open,
  applying,
  onOpen,
  onUse,
  children,
}: {
  candidate: ReleaseCandidate;
  tracks: readonly UserTrack[];
  open: boolean;
  applying: boolean;
  onOpen: () => void;
  onUse: () => void;
  children?: React.ReactNode;
}) {
  const source = releaseSource(candidate.releaseMbid);
  const [coverFailed, setCoverFailed] = useState(false);
  const useButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (open) useButton.current?.focus();
  }, [open]);
  const score = scoreText(candidate.score);
  return (
    <li className={open ? "candidate panel is-small is-open" : "candidate panel is-small"}>
      <div className="candidate-head" onClick={onOpen}>
        {candidate.releaseGroupMbid && !coverFailed ? (
          <img
            className="candidate-cover"
            src={`/api/discover/cover/${encodeURIComponent(candidate.releaseGroupMbid)}?size=250`}
            alt=""
            onError={() => setCoverFailed(true)}
          />
        ) : (
          <span className="candidate-cover is-disc" aria-hidden="true">
            <Disc3 size={28} />
          </span>
        )}
        <div className="candidate-text">
          <p className="candidate-title">{candidate.title}</p>
          <p className="candidate-artist">{candidate.artist}</p>
          <p className="page-note">{releaseDetails(candidate).join(" · ")}</p>
          <p className="page-note">
            {trackCountText(candidate, tracks.length)}
            {candidate.hasCover ? " · Has a cover" : ""}
            {source === "Discogs" ? " · From Discogs, no cover" : ""}
          </p>
        </div>
        {score && <span className={`chip score-badge is-${scoreTier(candidate.score ?? 0)}`}>{score}</span>}
        <button
          ref={useButton}
          type="button"
          className="button is-primary is-small"
          onClick={(event) => {
            event.stopPropagation();
            onUse();
          }}
        >
          {applying ? "Applying" : "Use this"}
        </button>
      </div>
      {open && (
        <div className="candidate-body">
          {children ?? (candidate.tracks ? (
            <TrackComparison tracks={tracks} candidate={candidate} />
          ) : (
            <p className="page-note">The track list wasn’t loaded for this result. Check it on {source} before using it.</p>
          ))}
          <a {...outsideLinkProps(candidate.musicBrainzUrl ?? releaseLink(candidate.releaseMbid))}>View on {source}</a>
        </div>
      )}
    </li>
  );
}

export interface MatchDialogProps {
  albumId: string;
  albumName: string;
  albumArtist: string | null;
  tracks: readonly UserTrack[];
  state: AlbumMatchState | undefined;
  applying?: string | null;
  onUse: (candidate: ReleaseCandidate) => void;
  onReject?: () => Promise<void>;
  onClose: () => void;
}

type Listing = { kind: "suggestions" | "find" | "search"; query?: string; candidates: ReleaseCandidate[] };

export function MatchDialog({ albumId, albumName, albumArtist, tracks, state, applying = null, onUse, onReject, onClose }: MatchDialogProps) {
  const lookups = state?.lookups !== false;
  const suggestions = state?.status === "suggested" ? state.suggestions ?? [] : [];
  // The files' own album artist: the album's name for the artist can differ from what the tags say.
  const searchArtist = tracks.length > 0 && tracks[0].albumArtist !== undefined ? tracks[0].albumArtist : albumArtist;
  const artistKnown = searchArtist && searchArtist.toLowerCase() !== "unknown artist";
  const [query, setQuery] = useState(artistKnown ? `${searchArtist} - ${albumName}` : albumName);
  const [listing, setListing] = useState<Listing>({ kind: "suggestions", candidates: suggestions });
  const [finding, setFinding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [openIndex, setOpenIndex] = useState(0);
  const found = useRef(false);

  useEffect(() => {
    if (!state || found.current || suggestions.length > 0 || !lookups) return;
    found.current = true;
    setFinding(true);
    api
      .findMatch(albumId)
      .then((answer) => {
        setListing({ kind: "find", candidates: answer?.candidates ?? [] });
        setOpenIndex(0);
      })
      .catch((failure) => setError(matchErrorText(failure)))
      .finally(() => setFinding(false));
  }, [albumId, state, suggestions.length, lookups]);

  const search = async () => {
    const words = query.trim();
    if (!words || !lookups) return;
    setError(null);
    setFinding(true);
    try {
      const answer = await api.searchMatch(albumId, words);
      setListing({ kind: "search", query: words, candidates: answer?.candidates ?? [] });
      setOpenIndex(0);
    } catch (failure) {
      setError(matchErrorText(failure));
    } finally {
      setFinding(false);
    }
  };

  const heading =
    listing.kind === "search" ? `Results for “${listing.query}”` : listing.kind === "find" ? "Best matches" : suggestions.length > 0 ? "Suggestions" : "Releases";
  const empty =
    listing.kind === "search"
      ? "Nothing found. Try the artist and album name, or paste a MusicBrainz or Discogs release link."
      : lookups
        ? "No suggestions for this album yet. Search above to find it."
        : "No suggestions for this album.";

  return (
    <Modal wide title="Find info" onClose={onClose} locked={applying !== null}>
      <div className="match-dialog">
        <p className="page-note">
          Pick the release that matches your files. Its album, artist, year and track titles fill in the editor so you can check or change
          anything before you save. Its cover is added if there is none, and the old files are kept, so you can undo it.
        </p>
        <form
          className="match-search"
          onSubmit={(event) => {
            event.preventDefault();
            void search();
          }}
        >
          <label className="visually-hidden" htmlFor="match-query">
            Search releases
          </label>
          <input
            id="match-query"
            className="edit-input"
            placeholder="Artist - Album, or a release link"
            value={query}
            disabled={!lookups}
            onChange={(event) => setQuery(event.target.value)}
          />
          <button type="submit" className="button" disabled={!lookups || !query.trim()}>
            Search releases
          </button>
        </form>
        <p className="field-note">
          {lookups
            ? "Try “Artist - Album”, any words from the title, or paste a release link."
            : "Online lookups are turned off on this server, so search isn’t available."}
        </p>
        <FormError>{error}</FormError>
        <div className="match-list-head">
          <h3>{heading}</h3>
          {listing.kind === "search" && suggestions.length > 0 && (
            <button type="button" className="link-button" onClick={() => setListing({ kind: "suggestions", candidates: suggestions })}>
              Back to suggestions
            </button>
          )}
        </div>
        {finding && listing.candidates.length === 0 ? (
          <p className="page-note">Looking across MusicBrainz for this album</p>
        ) : listing.candidates.length === 0 ? (
          <p className="page-note">{empty}</p>
        ) : (
          <ul className="candidates">
            {listing.candidates.map((candidate, index) => (
              <CandidateCard
                key={candidate.releaseMbid}
                candidate={candidate}
                tracks={tracks}
                open={index === openIndex}
                applying={applying === candidate.releaseMbid}
                onOpen={() => setOpenIndex(index)}
                onUse={() => onUse(candidate)}
              />
            ))}
          </ul>
        )}
      </div>
      <DialogFooter>
        {suggestions.length > 0 && onReject && (
          <button
            type="button"
            className="button"
            onClick={() =>
              void onReject()
                .then(onClose)
                .catch((failure) => setError(matchErrorText(failure)))
            }
          >
            Not these
          </button>
        )}
        <button type="button" className="button" onClick={onClose}>
          {applying ? "Close" : "Cancel"}
        </button>
      </DialogFooter>
    </Modal>
  );
}
