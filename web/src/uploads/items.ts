// The upload list's items and how each action changes them. Every action returns the same list
// when it changes nothing, so that a view subscribed to the list is not redrawn for nothing.
import type { FileKind } from "./file_kinds";

export type UploadStatus =
  | "queued" | "hashing" | "checking" | "waiting" | "uploading" | "processing"
  | "added" | "skipped" | "art" | "rejected" | "failed" | "cancelled";

export interface UploadItem {
  id: string;
  path: string;
  size: number;
  kind: FileKind;
  status: UploadStatus;
  sent: number;
  reason?: string;
  group?: string;
  sha256?: string;
  albumId?: string;
  trackId?: string;
}

export type UploadResult =
  | { status: "added"; trackId: string; albumId?: string; note?: string }
  | { status: "skipped"; reason?: string; trackId?: string }
  | { status: "art"; folder?: string }
  | { status: "rejected"; reason: string };

export type UploadAction =
  | { type: "add"; items: UploadItem[] }
  | { type: "hashing"; id: string }
  | { type: "hashed"; id: string; sha256?: string }
  | { type: "checked"; ids: string[]; existing: ReadonlySet<string> }
  | { type: "start"; id: string }
  | { type: "progress"; id: string; sent: number }
  | { type: "sent"; id: string }
  | { type: "result"; id: string; result: UploadResult }
  | { type: "failed"; id: string; reason: string }
  | { type: "retry"; ids: ReadonlySet<string> }
  | { type: "cancel"; ids?: ReadonlySet<string> }
  | { type: "clearFinished" };

const ACTIVE: ReadonlySet<UploadStatus> = new Set(["queued", "hashing", "checking", "waiting", "uploading", "processing"]);
export const isActive = (item: Pick<UploadItem, "status">) => ACTIVE.has(item.status);

export const ALREADY_THERE = "Already in your library";

// Applies `change` to the item named `id` (null: no change); the list stays the same when nothing changed.
function changeOne(items: UploadItem[], id: string, change: (item: UploadItem) => UploadItem | null): UploadItem[] {
  const index = items.findIndex((item) => item.id === id);
  if (index < 0) return items;
  const changed = change(items[index]);
  if (!changed) return items;
  const next = items.slice();
  next[index] = changed;
  return next;
}

function changeEach(items: UploadItem[], change: (item: UploadItem) => UploadItem | null): UploadItem[] {
  let next: UploadItem[] | null = null;
  items.forEach((item, index) => {
    const changed = change(item);
    if (!changed) return;
    next ??= items.slice();
    next[index] = changed;
  });
  return next ?? items;
}

function withResult(item: UploadItem, result: UploadResult): UploadItem {
  switch (result.status) {
    case "added":
      return { ...item, status: "added", sent: item.size, albumId: result.albumId, trackId: result.trackId, reason: result.note };
    case "skipped":
      return { ...item, status: "skipped", reason: ALREADY_THERE, trackId: result.trackId ?? item.trackId };
    case "art":
      return { ...item, status: "art" };
    case "rejected":
      return { ...item, status: "rejected", reason: result.reason };
  }
}

export function uploadReducer(items: UploadItem[], action: UploadAction): UploadItem[] {
  switch (action.type) {
    case "add":
      return action.items.length ? [...items, ...action.items] : items;
    case "hashing":
      return changeOne(items, action.id, (item) => (item.status === "queued" ? { ...item, status: "hashing" } : null));
    case "hashed":
      return changeOne(items, action.id, (item) =>
        item.status === "queued" || item.status === "hashing" ? { ...item, status: "checking", sha256: action.sha256 } : null);
    case "checked": {
      const batch = new Set(action.ids);
      return changeEach(items, (item) => {
        if (!batch.has(item.id) || item.status !== "checking") return null;
        return item.sha256 && action.existing.has(item.sha256)
          ? { ...item, status: "skipped", reason: ALREADY_THERE }
          : { ...item, status: "waiting" };
      });
    }
    case "start":
      return changeOne(items, action.id, (item) => ({ ...item, status: "uploading", reason: undefined }));
    case "progress":
      return changeOne(items, action.id, (item) => {
        if (item.status !== "uploading") return null;
        const sent = Math.min(action.sent, item.size);
        return sent === item.sent ? null : { ...item, sent };
      });
    case "sent":
      return changeOne(items, action.id, (item) => (item.status === "uploading" ? { ...item, status: "processing", sent: item.size } : null));
    case "result":
      return changeOne(items, action.id, (item) => (item.status === "cancelled" ? null : withResult(item, action.result)));
    case "failed":
      return changeOne(items, action.id, (item) => (item.status === "cancelled" ? null : { ...item, status: "failed", reason: action.reason }));
    case "retry":
      return changeEach(items, (item) => {
        if (!action.ids.has(item.id) || (item.status !== "failed" && item.status !== "cancelled")) return null;
        const status = item.kind === "audio" && !item.sha256 ? "queued" : "waiting";
        return { ...item, status, sent: 0, reason: undefined };
      });
    case "cancel":
      return changeEach(items, (item) => {
        if (action.ids && !action.ids.has(item.id)) return null;
        return isActive(item) && item.status !== "processing" ? { ...item, status: "cancelled", reason: undefined } : null;
      });
    case "clearFinished": {
      const kept = items.filter(isActive);
      return kept.length === items.length ? items : kept;
    }
  }
}
