// The sync's error codes with the sentence, the result title and the sidebar text of each, and the
// two kinds of failure a run tells apart from the card's: a service answer and one file's trouble.
import { countLabel, formatSize } from "../services/format";
import { fileManagerName } from "../services/platform";

export type SyncErrorCode =
  | "disk_full"
  | "removed"
  | "permission"
  | "signed_out"
  | "other_account"
  | "other_player"
  | "newer_manifest"
  | "nothing_chosen"
  | "wrong_folder"
  | "big_removal"
  | "other";

export interface SyncErrorDetail {
  needed?: number | null;
  player?: string | null;
  current?: string | null;
  folder?: string | null;
  count?: number | null;
  message?: string | null;
}

export function syncMessage(code: string, detail: SyncErrorDetail = {}): string {
  switch (code) {
    case "disk_full":
      return detail.needed && detail.needed > 0
        ? `The card is full. It needs about ${formatSize(detail.needed)} more. Take some music off this player or free up space on the card, then sync again.`
        : "The card is full. Take some music off this player or free up space on the card, then sync again.";
    case "removed":
      return "The card was removed. Put it back and sync again. It picks up where it stopped.";
    case "permission":
      return "Chrome no longer lets Sonvella edit the card. Click Sync, and when Chrome asks, choose Allow on every visit.";
    case "signed_out":
      return "You were signed out. Sign in and sync again to continue.";
    case "other_account":
      return "This card was synced from another Sonvella account. Sign in to that account, or use another card.";
    case "other_player": {
      const player = detail.player || "another player";
      return `This card belongs to your player ${player}. Choose the card for ${detail.current || "this player"}, or sync ${detail.player || "that player"} instead.`;
    }
    case "newer_manifest":
      return "This card was synced by a newer version of Sonvella. Reload the page and try again.";
    case "nothing_chosen":
      return "Nothing is chosen for this player yet, so Sonvella left the card as it is. Choose what goes on it, then sync.";
    case "wrong_folder":
      return `This folder is inside a card Sonvella already syncs${detail.folder ? ` (${detail.folder})` : ""}, so music would end up inside music. Choose the card itself.`;
    case "big_removal":
      return `This sync would take ${detail.count ? detail.count : "most of the"} songs off the card, so Sonvella asks first. Nothing was changed.`;
    default:
      return detail.message || "The sync stopped. Try again.";
  }
}

const TITLES: Record<string, [string, string]> = {
  disk_full: ["Card full", "Card full"],
  removed: ["Card removed", "Card removed"],
  permission: ["Permission lost", "Can’t write"],
  signed_out: ["Signed out", "Signed out"],
  other_account: ["Another account’s card", "Other account"],
  other_player: ["Another player’s card", "Another player’s card"],
  newer_manifest: ["Newer version needed", "Update Sonvella"],
  nothing_chosen: ["Nothing chosen", "Nothing chosen"],
  wrong_folder: ["Choose the card itself", "Wrong folder"],
  big_removal: ["Take songs off?", "Asks first"],
};

export const syncTitle = (code: string): string => TITLES[code]?.[0] ?? "Stopped";
export const syncBadge = (code: string): string => TITLES[code]?.[1] ?? "Sync stopped";

/** A failure that stops the whole run; its message is built from the code and the detail. */
export class SyncError extends Error {
  readonly code: SyncErrorCode;
  readonly detail: SyncErrorDetail;
  constructor(code: SyncErrorCode, detail: SyncErrorDetail = {}) {
    super(syncMessage(code, detail));
    this.name = "SyncError";
    this.code = code;
    this.detail = detail;
  }
}

/** A service answer that was not OK. */
export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number, message?: string | null) {
    super(message || `The server answered ${status}.`);
    this.name = "HttpStatusError";
    this.status = status;
  }
}

/** A failure that concerns one file only, and whether trying it again may help. */
export class ItemError extends Error {
  readonly retry: boolean;
  constructor(message: string, retry: boolean) {
    super(message);
    this.name = "ItemError";
    this.retry = retry;
  }
}

export const BAD_NAME = "Sonvella can’t write a file with this name.";
export const FOLDER_IN_WAY = "A folder with the same name is in the way.";
export const FILE_IN_WAY = "A different file is already here. Sonvella left it alone.";
export const TOO_BIG_FOR_FAT32 = "Over 4 GB. Memory cards formatted as FAT32 cannot hold files this big.";
export const WRONG_SIZE = "The copy came out the wrong size.";

export function filesInTheWayMessage(n: number): string {
  const one = n === 1;
  return `${countLabel(n, "file")} Sonvella didn’t put there ${one ? "is" : "are"} in the way. Move or rename ${one ? "it" : "them"} in ${fileManagerName()}, then sync again.`;
}
