// What a file's path says when its tags say nothing: artist, album and year from its folders, the
// disc from a CD1/Disc 2 folder, and track number and title from its name.
import { discFolderNumber, pathSegments } from "./file_kinds";

export interface PathTags {
  artist?: string;
  album?: string;
  year?: number;
  discNo?: number;
  trackNo?: number;
  title: string;
}

const DASH = " [-–] ";
const sameName = (a: string, b: string | undefined) => b !== undefined && a.toLowerCase() === b.toLowerCase();

function albumAndYear(text: string): { album: string; year?: number } {
  const yearAfter = /^(.+?) ?[([](\d{4})[)\]]$/.exec(text);
  if (yearAfter) return { album: yearAfter[1], year: Number(yearAfter[2]) };
  const yearBefore = /^(\d{4}) ?[-–.] ?(.+)$/.exec(text);
  if (yearBefore) return { album: yearBefore[2], year: Number(yearBefore[1]) };
  return { album: text };
}

function fromFolders(folders: string[]): Omit<PathTags, "title"> {
  const folder = folders.at(-1);
  if (folder === undefined) return {};
  const above = folders.at(-2);
  const pair = new RegExp(`^(.+?)${DASH}(.+)$`).exec(folder);
  if (pair && !/^\d{4}$/.test(pair[1]) && (above === undefined || sameName(pair[1], above)))
    return { artist: pair[1], ...albumAndYear(pair[2]) };
  return { ...albumAndYear(folder), ...(above !== undefined ? { artist: above } : {}) };
}

const TRACK_AHEAD = /^\d{1,3}(?:[-.]\d{1,3})?(?:[ \-._)]|$)/;

// Drops a leading "Artist - " or "Artist - Album - " that the album's names match (or fill when
// unknown), but only before a track number.
function withoutNameParts(stem: string, tags: Omit<PathTags, "title">): string {
  const both = new RegExp(`^(.+?)${DASH}(.+?)${DASH}(.+)$`).exec(stem);
  if (both && TRACK_AHEAD.test(both[3]) && (tags.artist === undefined || sameName(both[1], tags.artist)) &&
      (tags.album === undefined || sameName(both[2], tags.album))) {
    tags.artist ??= both[1];
    tags.album ??= both[2];
    return both[3];
  }
  const one = new RegExp(`^(.+?)${DASH}(.+)$`).exec(stem);
  if (one && TRACK_AHEAD.test(one[2])) {
    if (tags.artist === undefined || sameName(one[1], tags.artist)) {
      tags.artist ??= one[1];
      return one[2];
    }
    if (sameName(one[1], tags.album)) return one[2];
  }
  return stem;
}

export function tagsFromUploadPath(path: string): PathTags {
  const segments = pathSegments(path);
  const name = segments.pop() ?? "";
  let discNo: number | undefined;
  const disc = segments.length ? discFolderNumber(segments.at(-1)!) : null;
  if (disc !== null) {
    discNo = disc;
    segments.pop();
  }
  const tags: Omit<PathTags, "title"> = { ...fromFolders(segments), ...(discNo !== undefined ? { discNo } : {}) };
  const dot = name.lastIndexOf(".");
  const stem = withoutNameParts(dot > 0 ? name.slice(0, dot) : name, tags);

  const discTrack = /^(\d{1,2})[-.](\d{1,3})[ \-._)][\s\-–._)]*(.+)$/.exec(stem);
  if (discTrack) return { ...tags, discNo: Number(discTrack[1]), trackNo: Number(discTrack[2]), title: discTrack[3].trim() };
  const track = /^(\d{1,3})[ \-._)][\s\-–._)]*(.+)$/.exec(stem);
  if (track) return { ...tags, trackNo: Number(track[1]), title: track[2].trim() };
  return { ...tags, title: stem };
}
