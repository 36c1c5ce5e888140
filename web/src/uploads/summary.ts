// The upload list in numbers (`uploadSummary`) and in one line of text (`summaryText`).
import { countLabel } from "../services/format";
import { isActive, type UploadItem } from "./items";

export interface UploadSummary {
  total: number;
  active: number;
  done: number;
  added: number;
  skipped: number;
  art: number;
  rejected: number;
  failed: number;
  cancelled: number;
  preparing: number;
  bytesTotal: number;
  bytesDone: number;
  progress: number;
}

export function uploadSummary(items: readonly UploadItem[]): UploadSummary {
  const summary: UploadSummary = {
    total: items.length, active: 0, done: 0, added: 0, skipped: 0, art: 0, rejected: 0, failed: 0, cancelled: 0,
    preparing: 0, bytesTotal: 0, bytesDone: 0, progress: 0,
  };
  for (const item of items) {
    const active = isActive(item);
    if (active) summary.active += 1;
    else summary.done += 1;
    switch (item.status) {
      case "queued": case "hashing": case "checking": summary.preparing += 1; break;
      case "added": case "skipped": case "art": case "rejected": case "failed": case "cancelled": summary[item.status] += 1; break;
    }
    if (item.status === "rejected" || item.status === "cancelled") continue;
    summary.bytesTotal += item.size;
    if (item.status !== "failed") summary.bytesDone += active && item.status !== "processing" ? item.sent : item.size;
  }
  if (summary.bytesTotal > 0) summary.progress = summary.bytesDone / summary.bytesTotal;
  else summary.progress = summary.total > 0 && summary.active === 0 && summary.cancelled < summary.total ? 1 : 0;
  return summary;
}

const files = (n: number) => countLabel(n, "file");

export function summaryText(summary: UploadSummary, otherSkipped: number): string {
  const skippedOthers = otherSkipped > 0 ? `${countLabel(otherSkipped, "other file", "other files")} skipped` : "";
  if (summary.total === 0) return skippedOthers && skippedOthers[0].toUpperCase() + skippedOthers.slice(1);
  const head = summary.active > 0
    ? `${summary.done} of ${files(summary.total)} done`
    : summary.cancelled > 0 ? "Stopped" : `Finished ${files(summary.total)}`;
  const counts: [number, string][] = [
    [summary.added, "added"], [summary.skipped, "already there"], [summary.art, "folder art"],
    [summary.rejected, "rejected"], [summary.failed, "failed"], [summary.cancelled, "not uploaded"],
  ];
  return [head, ...counts.filter(([n]) => n > 0).map(([n, words]) => `${n} ${words}`), skippedOthers].filter(Boolean).join(", ");
}
