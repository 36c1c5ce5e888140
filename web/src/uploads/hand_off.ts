// The hand-over slot between the first run's "Upload your first album" step and the Upload page:
// the step leaves the music picked or dropped there, and the page takes it once, right after it
// is shown, to review it as if it had been picked on the page itself.
import type { PickedFile } from "./store";

let handed: PickedFile[] | null = null;

/** Leaves picked files for the Upload page; a later hand-over replaces an earlier one. */
export function handOffFiles(files: readonly PickedFile[]): void {
  handed = files.length > 0 ? [...files] : null;
}

/** The files handed over, once: the slot is empty afterwards. */
export function takeHandedOffFiles(): PickedFile[] | null {
  const files = handed;
  handed = null;
  return files;
}

export function clearHandedOffFiles(): void {
  handed = null;
}
