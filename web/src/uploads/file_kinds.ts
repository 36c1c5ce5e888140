// What a picked or zipped file is to an upload, by its path: music, folder art, or something that
// stays on the computer; and which paths are left out without a word (system files, hidden folders).

export type FileKind = "audio" | "art" | "unsupported";

const MUSIC_EXTENSIONS = new Set(["flac", "mp3", "m4a", "ogg", "opus", "wav", "aiff", "aif"]);
const ART_NAMES = new Set(["cover", "folder", "front", "album"]);
const ART_EXTENSIONS = new Set(["jpg", "jpeg", "png", "webp"]);
const SYSTEM_FILES = new Set(["thumbs.db", "desktop.ini"]);

/** The path's segments, backslashes read as slashes, empty segments dropped. */
export const pathSegments = (path: string) => path.replace(/\\/g, "/").split("/").filter(Boolean);

export const lastSegment = (path: string) => pathSegments(path).at(-1) ?? "";

/** The lower-case extension of the last segment, "" without one. */
export function extensionOf(path: string): string {
  const name = lastSegment(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/** "Thumbs.db", "desktop.ini", and anything under a folder (or named) starting with "." or "__MACOSX". */
export function isIgnoredPath(path: string): boolean {
  const segments = pathSegments(path);
  if (SYSTEM_FILES.has((segments.at(-1) ?? "").toLowerCase())) return true;
  return segments.some((segment) => segment.startsWith(".") || segment === "__MACOSX");
}

export const isZipPath = (path: string) => extensionOf(path) === "zip";

export function fileKind(path: string): { kind: FileKind; reason?: string } {
  const extension = extensionOf(path);
  if (MUSIC_EXTENSIONS.has(extension)) return { kind: "audio" };
  const name = lastSegment(path);
  const stem = extension ? name.slice(0, -(extension.length + 1)) : name;
  if (ART_EXTENSIONS.has(extension) && ART_NAMES.has(stem.toLowerCase())) return { kind: "art" };
  return { kind: "unsupported", reason: extension ? `.${extension} files are not supported` : "Files need an extension" };
}

const DISC_FOLDER = /^(cd|disc|disk) ?\d{1,2}$/i;

/** A disc folder's number ("CD2", "disc 1"), or null for any other folder name. */
export function discFolderNumber(name: string): number | null {
  return DISC_FOLDER.test(name) ? Number(name.match(/\d+$/)![0]) : null;
}

/** The album a file belongs to: its folder, with a last disc folder (CD1, Disc 2) merged into its parent. */
export function albumKeyOf(path: string): string {
  const folders = pathSegments(path).slice(0, -1).filter((segment) => segment !== ".");
  if (folders.length > 0 && discFolderNumber(folders.at(-1)!) !== null) folders.pop();
  return folders.join("/");
}
