// One album of the review: what its files and folders say (or the match used), the MusicBrainz
// candidate with "Use this" or "Undo", the badges and the hint that it repeats another album.
import { Check, Music, Pencil, Search, Undo2 } from "lucide-react";
import { useState } from "react";
import { scoreText, type ReleaseCandidate } from "../edit/match";
import { countLabel, formatSize } from "../services/format";
import { becomesFormat, candidateLine, type CardFacts, type CardLookup, type CardStatus, type ReviewEdit } from "./lookup";
import { extensionOf } from "./file_kinds";
import { useOpenedUrl } from "./object_url";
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
  /** Opens "Edit details" and "Find details". */
  onEdit: () => void;
  onFind: () => void;
  /** The first file's embedded picture, used when the folder has no art. */
  picture: Blob | null;
  /** The chosen or likely release's cover, shown when the files bring none. */
  releaseCover: string | null;
  /** The files' tags have been read (until then the path is all the card knows). */
  tagsRead: boolean;
}

export function ReviewCard({ album, facts, lookup, edit, status, hint, convert, using, onUse, onUndo, onRemove, onEdit, onFind, picture, releaseCover, tagsRead }: ReviewCardProps) {
  const own = useOpenedUrl(album.art?.open, picture);
  const cover = own ?? (album.art || picture ? null : releaseCover);
  const [broken, setBroken] = useState<string | null>(null);
  const title = edit?.album ?? facts.album ?? "Files";
  const artist = edit?.albumArtist ?? facts.artist;
  const year = edit?.year ?? facts.year;
  const candidate = lookup?.state === "answered" ? lookup.candidate : null;
  const becomes = becomesFormat(album.exts, convert, [facts.format, ...(album.formats ?? [])]);
  const firstExt = album.files[0] ? extensionOf(album.files[0].path) : "";
  const otherExts = facts.format ? album.exts.filter((ext) => ext !== firstExt) : album.exts;
  const formats = album.formats?.length ? album.formats : [facts.format, ...otherExts.map((ext) => ext.toUpperCase())];
  const badges = [
    formats.filter(Boolean).join(", "),
    becomes && `Becomes ${becomes}`,
    edit && (edit.auto ? "Filled in from MusicBrainz" : "Edited"),
    tagsRead && !facts.tagged && !edit && "No tags: from folder name",
    album.zip && `from ${album.zip.name}`,
  ].filter((badge): badge is string => Boolean(badge));
  const removeLabel = `Remove ${album.zip ? album.zip.name : album.folder}`;

  return (
    <li className="upload-card" data-status={status}>
      <div className="upload-card-art">{cover && cover !== broken ? <img src={cover} alt="" onError={() => setBroken(cover)} /> : <Music aria-hidden size={28} />}</div>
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
            <button type="button" className="button is-quiet is-small" onClick={onFind}>See the match</button>
            <button type="button" className="button is-quiet is-small" onClick={onUndo}><Undo2 aria-hidden size={14} /> Undo</button>
          </div>
        ) : candidate && (status === "strong" || status === "likely") ? (
          <div className="upload-match">
            <span className="upload-match-text">{candidateLine(candidate)}</span>
            {scoreText(candidate.score) && <span className="upload-badge">{scoreText(candidate.score)}</span>}
            <button type="button" className="button is-small" disabled={using} onClick={() => onUse(candidate)}>
              {using ? "Getting tracks" : "Use this"}
            </button>
            <button type="button" className="button is-quiet is-small" onClick={onFind}>See the match</button>
          </div>
        ) : null}
        {hint && <div className="upload-hint">{hint}</div>}
      </div>
      <div className="upload-card-actions">
        <button type="button" className="icon-button" aria-label="Edit details" title="Edit details" onClick={onEdit}><Pencil aria-hidden size={16} /></button>
        <button type="button" className="icon-button" aria-label="Find details" title="Find details" onClick={onFind}><Search aria-hidden size={16} /></button>
        <button type="button" className="button is-quiet is-small upload-card-remove" title={removeLabel} onClick={onRemove}>
          <span>{removeLabel}</span>
        </button>
      </div>
    </li>
  );
}
