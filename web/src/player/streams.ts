// Which stream of the local origin a track plays: its own file, a FLAC conversion, or the smaller
// data-saver copy, chosen by what the web view can decode.
import type { PlayerTrack } from "./queue";

export type StreamKind = "original" | "flac" | "data-saver";

/** Answers whether the web view can play a MIME type (the first audio element's `canPlayType`). */
export type CanPlay = (mime: string) => boolean;

export function trackMimeType(track: PlayerTrack): string {
  const suffix = (track.suffix ?? "").toLowerCase();
  switch (suffix) {
    case "m4a":
      return track.sonvella ? 'audio/mp4; codecs="alac"' : 'audio/mp4; codecs="mp4a.40.2"';
    case "flac":
      return "audio/flac";
    case "opus":
      return 'audio/ogg; codecs="opus"';
    case "ogg":
      return 'audio/ogg; codecs="vorbis"';
    case "aif":
    case "aiff":
      return "audio/aiff";
    default:
      return track.contentType ?? "";
  }
}

// A track of this computer ("loct" and 24 hexadecimal digits) plays from its own file, the only
// stream the program has for it: there is no conversion or data-saver copy to switch to.
const LOCAL_TRACK_ID = /^loct[0-9a-f]{24}$/i;
export const isLocalFile = (track: PlayerTrack) => LOCAL_TRACK_ID.test(track.id);

export function firstStreamKind(track: PlayerTrack, canPlay: CanPlay): StreamKind {
  if (isLocalFile(track) || canPlay(trackMimeType(track))) return "original";
  if (track.sonvella && canPlay("audio/flac")) return "flac";
  return "data-saver";
}

/** The kind to try after `kind` could not be decoded, or null when nothing is left. */
export function nextStreamKind(kind: StreamKind, track: PlayerTrack, canPlay: CanPlay): StreamKind | null {
  if (isLocalFile(track)) return null;
  if (kind === "original") {
    const suffix = (track.suffix ?? "").toLowerCase();
    return track.sonvella && canPlay("audio/flac") && suffix !== "flac" ? "flac" : "data-saver";
  }
  if (kind === "flac") return "data-saver";
  return null;
}

export function streamKindOf(text: string | null | undefined): StreamKind {
  return text === "flac" || text === "data-saver" ? text : "original";
}
