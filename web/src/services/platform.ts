// Wording that differs between systems. The program tells the page which system it runs on
// (`desktop_info`'s platform); the user agent is never asked.

export type Platform = "linux" | "windows" | "mac";

let platform: Platform = "linux";

/** Set once at start-up from `desktop_info`. */
export function setPlatform(name: string | null | undefined): void {
  platform = name === "windows" ? "windows" : name === "mac" || name === "macos" ? "mac" : "linux";
}

export function currentPlatform(): Platform {
  return platform;
}

/** True on Windows: Alt+arrow history keys and the Windows names of the file manager and the bin. */
export function isWindows(): boolean {
  return platform === "windows";
}

/** True where the history keys are ⌘[ and ⌘] rather than Alt+arrows. */
export function usesCommandKey(): boolean {
  return platform === "mac";
}

/** The name of the system's file manager in "Show in …". */
export function fileManagerName(): string {
  return platform === "windows" ? "File Explorer" : platform === "mac" ? "Finder" : "Files";
}

/** Where removed files go. */
export function trashName(): string {
  return platform === "windows" ? "Recycle Bin" : "Trash";
}
