// One album of the review: what its files and folders say (or the match used), the MusicBrainz
// candidate with "Use this" or "Undo", the badges and the hint that it repeats another album.
import { Check, Disc3, Music, Undo2 } from "lucide-react";
import { scoreText, type ReleaseCandidate } from "../edit/match";
import { countLabel, formatSize } from "../services/format";
import { becomesFormat, candidateLine, type CardFacts, type CardLookup, type CardStatus, type ReviewEdit } from "./lookup";
import type { ReviewAlbum } from "./review";

export interface ReviewCardProps {
  album: ReviewAlbum;
  facts: CardFacts;
  lookup: CardLookup | undefined;
  edit: ReviewEdit | undefined;
  status: CardStatus;
  hint: string | undefined;
  convert: string;
  using: boolean;
  onUse: (candidate: ReleaseCandidate) => void;
  onUndo: () => void;
  onRemove: () => void;
}

export function ReviewCard({ album, facts, lookup, edit, status, hint, convert, using, onUse, onUndo, onRemove }: ReviewCardProps) {
  const title = edit?.album ?? facts.album ?? "Files";
  const artist = edit?.albumArtist ?? facts.artist;
  const year = edit?.year ?? facts.year;
  const candidate = lookup?.state === "answered" ? lookup.candidate : null;
  const becomes = becomesFormat(album.exts, convert);
  const badges = [
    album.exts.map((ext) => ext.toUpperCase()).join(", "),
    becomes && `Becomes ${becomes}`,
    edit && (edit.auto ? "Filled in from MusicBrainz" : "Edited"),
    !facts.artist && !edit && "No tags: from folder name",
  ].filter((badge): badge is string => Boolean(badge));
  const removeLabel = `Remove ${album.folder}`;

  return (
    <li className="upload-card" data-status={status}>
      <div className="upload-card-art">{album.art ? <Disc3 aria-hidden size={28} /> : <Music aria-hidden size={28} />}</div>
      <div className="upload-card-body">
        <div className="upload-card-title">{title || "Files"}</div>
        <div className="upload-muted">
          {[artist, year ? String(year) : null, countLabel(album.tracks, "track"), formatSize(album.bytes)].filter(Boolean).join(" · ")}
        </div>
        <div className="upload-badges">{badges.map((badge) => <span key={badge} className="upload-badge">{badge}</span>)}</div>
        {status === "looking" && <div className="upload-muted">Looking this up on MusicBrainz…</div>}
        {lookup?.state === "failed" && <div className="upload-muted">MusicBrainz didn't answer. Try Find details in a minute.</div>}
        {status === "none" && lookup?.state === "answered" && <div className="upload-muted">Not found on MusicBrainz: the files and folders say what it is.</div>}
        {edit?.release ? (
          <div className="upload-match">
            <span className="upload-match-text"><Check aria-hidden size={14} className="upload-match-mark" /> {candidateLine(edit.release)}</span>
            <button type="button" className="button is-quiet is-small" onClick={onUndo}><Undo2 aria-hidden size={14} /> Undo</button>
          </div>
        ) : candidate && (status === "strong" || status === "likely") ? (
          <div className="upload-match">
            <span className="upload-match-text">{candidateLine(candidate)}</span>
            {scoreText(candidate.score) && <span className="upload-badge">{scoreText(candidate.score)}</span>}
            <button type="button" className="button is-small" disabled={using} onClick={() => onUse(candidate)}>
              {using ? "Getting tracks" : "Use this"}
            </button>
          </div>
        ) : null}
        {hint && <div className="upload-hint">{hint}</div>}
      </div>
      <button type="button" className="button is-quiet is-small" onClick={onRemove}>{removeLabel}</button>
    </li>
  );
}
