// What the converter page says about its items: the status line, the progress bar, the main
// button and the list's heading, worked out from the items alone.
import { countLabel, formatSize } from "../services/format";
import { convertFormat, shortLabel, targetLabel, type ConvertFormatId } from "./convert_formats";
import type { ConvertItem } from "./batch";

export interface PageState {
  items: readonly ConvertItem[];
  format: ConvertFormatId;
  quality: number | null;
  running: boolean;
  loading: boolean;
}

const audioOf = (items: readonly ConvertItem[]) => items.filter((item) => !item.art);
const extensionOf = (path: string) => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : "";
};

/** The distinct extensions of the audio items, in capitals, at most three. */
export function sourcesText(items: readonly ConvertItem[]): string {
  return [...new Set(audioOf(items).map((item) => extensionOf(item.path)).filter(Boolean))].slice(0, 3).join(", ");
}

/** The items whose output can be downloaded, cover art included. */
export const finishedItems = (items: readonly ConvertItem[]) =>
  items.filter((item) => (item.status === "done" || item.status === "copied") && item.out);

/**
 * Finished: nothing runs or waits and some audio has an output. Files that failed don't hold the
 * batch back: what converted can be downloaded, and converting again retries the failed ones.
 */
export function isFinished(state: PageState): boolean {
  const audio = audioOf(state.items);
  return (
    !state.running &&
    !state.loading &&
    audio.some((item) => item.out) &&
    !audio.some((item) => item.status === "waiting" || item.status === "converting")
  );
}

export function statusLine(state: PageState): { main: string; detail: string } {
  const audio = audioOf(state.items);
  const target = targetLabel(convertFormat(state.format), state.quality);
  const sources = sourcesText(state.items);
  if (state.loading) return { main: "Warming up", detail: "Loading the converter, about 8 MB the first time" };
  if (state.running) {
    const past = audio.filter((item) => item.status !== "waiting" && item.status !== "converting").length;
    return { main: `Converting ${Math.min(past + 1, audio.length)} of ${audio.length}`, detail: `${sources} to ${target}` };
  }
  if (isFinished(state)) {
    const outputs = audio.filter((item) => item.out);
    const failed = audio.filter((item) => item.status === "failed").length;
    const inSize = outputs.reduce((sum, item) => sum + item.size, 0);
    const outSize = outputs.reduce((sum, item) => sum + item.out!.blob.size, 0);
    return {
      main: failed > 0 ? `Done, ${failed} not converted` : "Done",
      detail: `${countLabel(outputs.length, "file")} · ${formatSize(inSize)} to ${formatSize(outSize)}`,
    };
  }
  if (audio.length > 0) return { main: `${countLabel(audio.length, "file")} ready`, detail: `${sources} to ${target}` };
  return { main: "Add music", detail: `Then pick a format · now ${target}` };
}

/** The bar's share, or null for an empty bar. */
export function progressShare(state: PageState): number | null {
  const audio = audioOf(state.items);
  if (audio.length === 0 || (!state.running && !audio.some((item) => item.out))) return null;
  const sum = audio.reduce((total, item) => {
    if (item.status === "converting") return total + item.progress;
    return total + (item.status === "waiting" ? 0 : 1);
  }, 0);
  return sum / audio.length;
}

export type MainButton =
  | { kind: "download"; label: "Download" | "Download zip" }
  | { kind: "busy"; label: "Loading the converter" | "Converting" }
  | { kind: "choose"; label: "Choose music" }
  | { kind: "convert"; label: string };

export function mainButton(state: PageState): MainButton {
  if (state.loading) return { kind: "busy", label: "Loading the converter" };
  if (state.running) return { kind: "busy", label: "Converting" };
  if (isFinished(state)) return { kind: "download", label: finishedItems(state.items).length === 1 ? "Download" : "Download zip" };
  if (audioOf(state.items).length === 0) return { kind: "choose", label: "Choose music" };
  return { kind: "convert", label: convertLabel(state.format) };
}

export const convertLabel = (format: ConvertFormatId) => `Convert to ${shortLabel(convertFormat(format))}`;

/** After a finished batch with failures, converting again retries them beside the download. */
export const canRetry = (state: PageState) => isFinished(state) && state.items.some((item) => item.status === "failed");

/** "3 files · Album · 2 other files left out". */
export function listHeading(items: readonly ConvertItem[], leftOut: number): string {
  const parts = [countLabel(audioOf(items).length, "audio file")];
  const first = items[0]?.path ?? "";
  const slash = first.lastIndexOf("/");
  if (slash > 0) parts.push(first.slice(0, slash));
  if (leftOut > 0) parts.push(`${countLabel(leftOut, "other file")} left out`);
  return parts.join(" · ");
}

const LOSSY_INPUT = /\.(mp3|ogg|oga|opus|aac|wma)$/i;

/** The warning that a lossy file gains nothing from a format that keeps every sample. */
export function lossyWarning(items: readonly ConvertItem[], format: ConvertFormatId): string | null {
  const chosen = convertFormat(format);
  if (!chosen.keepsEverySample || !items.some((item) => LOSSY_INPUT.test(item.path))) return null;
  return `Some files are MP3, AAC or Ogg. Converting them to ${shortLabel(chosen)} makes them bigger, not better: they keep the sound they have.`;
}

/** A format change after a batch: the finished audio items wait again, for the new format. */
export function backToWaiting(item: ConvertItem): ConvertItem {
  if (item.art || (item.status !== "done" && item.status !== "copied")) return item;
  return { ...item, status: "waiting", progress: 0, out: null, note: null };
}
