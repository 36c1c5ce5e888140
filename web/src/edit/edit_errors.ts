// The sentence shown for a failed change of tags or art, from the refusal's code or status.
import { ApiError } from "../api/client";

const CODE_TEXTS: Record<string, string> = {
  not_on_album: "A track is no longer on this album.",
  duplicate: "This would make two identical files. Change a title or number so they differ.",
  original_mismatch: "The file changed while saving.",
  verify_failed: "The new tags could not be checked, so nothing was changed. Try again.",
  write_failed: "The file could not be written, so nothing was changed. Try again.",
  unsupported: "Tags can not be written to this kind of file.",
  bad_image: "That image could not be read. Use a JPEG, PNG or WebP file.",
  busy: "Busy with other edits. Try again in a moment.",
  quota: "Not enough room left in your Kestle to keep the previous versions of these files.",
};

// Codes after which the page's copy is out of date, so the sentence says what to do next.
const NEEDS_SUFFIX = new Set(["not_on_album", "original_mismatch"]);

export const BUSY_TEXT = CODE_TEXTS.busy;

export function editErrorText(error: unknown, suffix = "Reload the page and try again."): string {
  if (error instanceof ApiError) {
    const code = error.code;
    if (code !== undefined && code in CODE_TEXTS) return NEEDS_SUFFIX.has(code) ? `${CODE_TEXTS[code]} ${suffix}` : CODE_TEXTS[code];
    if (code === "invalid") return `Check the highlighted values. ${error.message}`;
    if (error.status === 413) return "That image is too large. Use one under 25 MB.";
    if (error.status === 404) return "This album or track is no longer in your library.";
    if (error.status === 429) return BUSY_TEXT;
    return error.message;
  }
  if (error instanceof Error) return error.message;
  return "Something went wrong";
}
