// Following a finished upload to its result when the last answer didn't carry one: the service's
// upload history is asked up to ten times, a second apart.
import { api } from "../api/methods";
import type { UploadResult } from "./items";

export const RESULT_POLLS = 10;
export const RESULT_POLL_GAP = 1000;
export const RESULT_UNKNOWN = "Uploaded, but the result is unknown. Check the library.";

interface HistoryEntry {
  id?: unknown;
  status?: unknown;
  trackId?: unknown;
  error?: unknown;
}

/** The result a history entry tells, or null while the service is still reading the file. */
export function resultFromHistory(entry: HistoryEntry): UploadResult | null {
  const trackId = typeof entry.trackId === "string" ? entry.trackId : undefined;
  switch (entry.status) {
    case "added":
      return { status: "added", trackId: trackId ?? "" };
    case "skipped":
      return { status: "skipped", trackId };
    case "art":
      return { status: "art" };
    case "rejected":
    case "cancelled":
      return { status: "rejected", reason: typeof entry.error === "string" && entry.error ? entry.error : "Not added" };
    default:
      return null;
  }
}

/** The upload's id: the last segment of its address. */
export const uploadIdOf = (url: string) => url.replace(/[?#].*$/, "").split("/").filter(Boolean).at(-1) ?? "";

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function pollUploadResult(id: string, ask = () => api.uploads(), gap = RESULT_POLL_GAP): Promise<UploadResult> {
  for (let poll = 0; poll < RESULT_POLLS; poll++) {
    if (poll > 0) await pause(gap);
    try {
      const answer = await ask();
      const entry = (answer?.uploads as HistoryEntry[] | undefined)?.find((candidate) => candidate.id === id);
      const result = entry && resultFromHistory(entry);
      if (result) return result;
    } catch {
      // A failed poll is asked again.
    }
  }
  return { status: "rejected", reason: RESULT_UNKNOWN };
}
