// The album screen's sentences: the detail line under the title, the folder a rip goes into, and
// what the screen says about where the names came from.
import { formatWithQuality, ripFormat } from "./rip_formats";
import type { AlbumMeta, LoadedDisc, RipSettings } from "./types";

const year = (date: string | null | undefined) => (date ? date.slice(0, 4) : "");

/** "1998 · Rock · Label CAT-1 · GB 1999": album year, genre, label and number, country and release year. */
export function albumDetailLine(album: AlbumMeta): string {
  const albumYear = year(album.originalDate) || year(album.date);
  const releaseYear = year(album.date);
  const label = [album.label, album.catalogNumber].filter(Boolean).join(" ");
  const country = [album.country, releaseYear !== albumYear ? releaseYear : ""].filter(Boolean).join(" ");
  return [albumYear, album.genre ?? "", label, country].filter(Boolean).join(" · ");
}

/** "Music/Rips/Artist - Album (MP3)": the last two parts of the folder and the album's folder. */
export function intoFolder(settings: Pick<RipSettings, "folder" | "format">, album: Pick<AlbumMeta, "artist" | "title">): string {
  const parts = settings.folder.split(/[\\/]+/).filter(Boolean).slice(-2).join("/");
  const format = ripFormat(settings.format);
  const name = `${album.artist || "Unknown Artist"} - ${album.title || "Unknown Album"}${format.keepsEverySample ? "" : ` (${format.label})`}`;
  return `${parts}/${name}`;
}

export function lastTwoParts(folder: string): string {
  return folder.split(/[\\/]+/).filter(Boolean).slice(-2).join("/");
}

/** The notice over an album that didn't come from MusicBrainz. */
export function notFoundNotice(disc: Pick<LoadedDisc, "online">): string {
  return disc.online
    ? "This CD isn't in MusicBrainz yet. Type the names below, or rip it with track numbers and fix them later."
    : "MusicBrainz didn't answer, so the album couldn't be looked up. Try again, or type the names below.";
}

export function otherRipsMark(ctdbRips: number): string {
  return ctdbRips > 0
    ? `Checked against ${ctdbRips.toLocaleString("en-US")} other rips of this CD, so most tracks need only one read`
    : "Nobody else has ripped this CD yet: each track is read twice and compared";
}

/** The "Saving as" sentence on what the format keeps. */
export function keepsSentence(settings: Pick<RipSettings, "format" | "quality">): string {
  const format = ripFormat(settings.format);
  return format.keepsEverySample
    ? `A bit-perfect copy of the CD at 16 bits and 44.1 kHz: the same for every CD, sounding as its mastering made it.`
    : `Lossy: a smaller copy that leaves out detail you may not hear. It goes in a folder of its own, apart from the rips that keep every sample (${formatWithQuality(settings)}).`;
}

/** Added to the "Saving as" sentence when a picked track was mastered with pre-emphasis. */
export function preEmphasisSentence(disc: Pick<LoadedDisc, "tracks">, picked: Iterable<number>): string {
  const chosen = new Set(picked);
  return disc.tracks.some((track) => track.preEmphasis && chosen.has(track.number))
    ? " This disc uses pre-emphasis (some early CDs): it is copied as is, and some players undo it."
    : "";
}
