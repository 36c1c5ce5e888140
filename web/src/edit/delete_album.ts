// Deleting an album from the Kestle, from this computer or from both: who may, what the previews
// say in plain words, which choices are open, and the deletion itself. No React here.
import { countLabel, formatSize, joinNames } from "../services/format";
import { trashName } from "../services/platform";

export interface DeleteTarget {
  name: string;
  kestleId?: string;
  hereId?: string;
  onDone?: (left: { kestle: string | null; here: string | null }) => void;
}

export interface AlbumSummary {
  id: string;
  name: string;
  owner?: unknown;
  location?: string | null;
  place?: string | null;
  onlineAlbumId?: string | null;
}

/** None for an album someone shares with the user, with an own server, or with neither copy. */
export function deleteTarget(album: AlbumSummary, ownServer: boolean, onDone?: DeleteTarget["onDone"]): DeleteTarget | null {
  if (album.owner || ownServer) return null;
  const local = album.location === "computer";
  const kestleId = local ? album.onlineAlbumId ?? undefined : album.id;
  const hereId = local || album.place === "both" ? album.id : undefined;
  if (!kestleId && !hereId) return null;
  return { name: album.name, kestleId, hereId, onDone };
}

export interface KestlePreview {
  albumId: string;
  tracks: number;
  bytes: number;
  freedBytes: number;
  playlists: { id: string; name: string; songs: number }[];
  householdListeners: number;
  players: number;
  backupDays: number | null;
}

export interface LocalPreview {
  songs: number;
  bytes: number;
  folder: string | null;
  near: string | null;
  localAlbumId: string | null;
}

export interface KestleCheck {
  songs: number;
  inKestle: number;
  uploading: number;
}

export interface Previews {
  kestle: KestlePreview | null;
  local: LocalPreview | null;
  check: KestleCheck | null;
  checkError: string | null;
}

export type Choice = "kestle" | "here" | "everywhere";

const hasLocal = (p: Previews) => p.local !== null && p.local.songs > 0;
const notOnline = (check: KestleCheck) => Math.max(0, check.songs - check.inKestle);
export const allOnline = (check: KestleCheck | null) => check !== null && check.songs > 0 && check.songs === check.inKestle;
const them = (n: number) => (n === 1 ? "it" : "them");

export function placeText(local: LocalPreview): string {
  return local.folder ?? local.near ?? "your folders";
}

export function summaryLine(p: Previews): string {
  if (p.kestle && hasLocal(p)) {
    return `In your Kestle (${countLabel(p.kestle.tracks, "song")}, ${formatSize(p.kestle.bytes)}) and on this computer, in ${placeText(p.local!)}.`;
  }
  if (p.kestle) return `${countLabel(p.kestle.tracks, "song")}, ${formatSize(p.kestle.bytes)} in your Kestle.`;
  return `${countLabel(p.local!.songs, "song")}, ${formatSize(p.local!.bytes)} on this computer, in ${placeText(p.local!)}.`;
}

function notOnlineSentence(check: KestleCheck): string {
  const missing = notOnline(check);
  const verb = missing === 1 ? "isn’t" : "aren’t";
  const uploading = check.uploading > 0 ? ` (${check.uploading} still uploading)` : "";
  return `${missing} of ${countLabel(check.songs, "song")} ${verb} in your Kestle${uploading} yet`;
}

/** The explanation under "Delete from this computer". */
export function localExplanation(p: Previews): string {
  const bin = trashName();
  const both = p.kestle !== null;
  if (allOnline(p.check)) {
    return `Saves ${formatSize(p.local?.bytes ?? 0)} on this computer. The files go to the ${bin}, and every song stays in your Kestle.`;
  }
  if (p.check === null) {
    const failed = `Couldn’t check your Kestle${p.checkError ? ` (${p.checkError})` : ""}`;
    return both ? `${failed}, so deleting it here is off for now.` : `${failed}, so this may delete it for good. The files go to the ${bin}.`;
  }
  const missing = notOnline(p.check);
  if (both) return `${notOnlineSentence(p.check)}, so deleting it here would lose ${them(missing)}. Add ${them(missing)} to your Kestle first.`;
  if (p.check.inKestle === 0) return `It isn’t in your Kestle, so this deletes it for good. The files go to the ${bin}.`;
  return `${notOnlineSentence(p.check)}, so this deletes ${them(missing)} for good. The files go to the ${bin}.`;
}

export interface DeleteOption {
  choice: Choice;
  label: string;
  text: string;
  disabled: boolean;
}

export function deleteOptions(p: Previews): DeleteOption[] {
  const options: DeleteOption[] = [];
  const local = hasLocal(p);
  if (p.kestle) {
    const freed = `Frees ${formatSize(p.kestle.freedBytes)} in your Kestle.`;
    options.push({ choice: "kestle", label: "Delete from Kestle", text: local ? `${freed} The files on this computer stay.` : freed, disabled: false });
  }
  if (local) {
    options.push({ choice: "here", label: "Delete from this computer", text: localExplanation(p), disabled: p.kestle !== null && !allOnline(p.check) });
  }
  if (p.kestle && local) {
    options.push({
      choice: "everywhere",
      label: "Delete everywhere",
      text: `Deletes it from your Kestle for good and moves the files on this computer to the ${trashName()}.`,
      disabled: false,
    });
  }
  return options;
}

/** Whether "Add to Kestle first" (or "instead") is offered: not all online, some could still go. */
export function canAddFirst(p: Previews, hasStorage: boolean): boolean {
  if (!hasLocal(p) || !hasStorage || p.check === null || allOnline(p.check)) return false;
  return p.check.songs - p.check.inKestle - p.check.uploading > 0;
}

/** The button that puts the album online before deleting it here: "first" beside a Kestle copy, else "instead". */
export function addFirstLabel(p: Previews, hasStorage: boolean): string | null {
  if (!canAddFirst(p, hasStorage)) return null;
  return p.kestle ? "Add to Kestle first" : "Add to Kestle instead";
}

export const needsConfirmWord = (choice: Choice | null) => choice === "kestle" || choice === "everywhere";
export const confirmed = (typed: string) => typed.trim().toLowerCase() === "delete";

export function submitLabel(choice: Choice | null): string {
  if (choice === "kestle") return "Delete from Kestle";
  if (choice === "here") return `Move to ${trashName()}`;
  if (choice === "everywhere") return "Delete everywhere";
  return "Delete";
}

export function warningHeadline(choice: Choice, p: Previews): string {
  const bin = trashName();
  if (choice === "kestle" && hasLocal(p) && p.local!.songs >= (p.kestle?.tracks ?? 0)) return "You can add it to your Kestle again from this computer.";
  if (choice !== "here") return "Deleted from your Kestle for good. There is no undo.";
  if (allOnline(p.check)) return "The files leave this computer. Every song stays in your Kestle.";
  if (p.check && p.check.inKestle > 0) return `It isn’t all in your Kestle. Once you empty the ${bin}, those songs are gone.`;
  return `It isn’t in your Kestle. Once you empty the ${bin}, it’s gone.`;
}

function playlistSentence(playlists: KestlePreview["playlists"]): string | null {
  if (playlists.length === 0) return null;
  if (playlists.length === 1) return `It leaves your playlist ${playlists[0].name} (${countLabel(playlists[0].songs, "song")}).`;
  return `It leaves your playlists ${joinNames(playlists.map((playlist) => `${playlist.name} (${countLabel(playlist.songs, "song")})`))}.`;
}

/** The "What happens" lines of a choice. */
export function whatHappens(choice: Choice, p: Previews): string[] {
  const bin = trashName();
  const lines: string[] = [];
  const reAdd = choice === "kestle" && hasLocal(p) && p.local!.songs >= (p.kestle?.tracks ?? 0);
  if (choice !== "here" && p.kestle) {
    const k = p.kestle;
    if (reAdd) lines.push("Its plays, favorites, lyrics and playlist spots don’t come back.");
    lines.push("The songs and every earlier version of their files are deleted.");
    const playlists = playlistSentence(k.playlists ?? []);
    if (playlists) lines.push(playlists);
    if (k.householdListeners === 1) lines.push("The person in your household you share it with loses it right away.");
    else if (k.householdListeners > 1) lines.push(`The ${k.householdListeners} people in your household you share it with lose it right away.`);
    if (!reAdd) lines.push("Its plays, favorites and lyrics go with it.");
    if (k.players > 0) lines.push("Players you sync to drop it at their next sync.");
    lines.push("Songs saved offline in the Sonvella phone app are removed there too.");
    if (k.backupDays) lines.push(`Backup copies are gone within ${k.backupDays} days.`);
    if (!hasLocal(p)) lines.push("Files you downloaded from it stay on this computer.");
  }
  if (choice !== "kestle" && p.local) {
    lines.push(p.local.folder ? `Its whole folder goes to the ${bin}, with everything in it.` : `Its ${countLabel(p.local.songs, "file")} go to the ${bin}.`);
    lines.push(`You can put them back from the ${bin} until you empty it.`);
  }
  return lines;
}

export interface DeleteDeps {
  kestleTrackIds: (id: string) => Promise<string[]>;
  removeLocal: (id: string, keepInKestle: boolean) => Promise<string[]>;
  deleteKestle: (id: string, tracks: number) => Promise<unknown>;
  dropFromQueue: (ids: string[]) => void;
}

export interface DeleteOutcome {
  /** The toast of a deletion that did everything it was asked. */
  done?: string;
  /** The error line; the dialog stays open for another try. */
  error?: string;
  /** What is left of the album, when anything was deleted. */
  left?: { kestle: string | null; here: string | null };
}

/**
 * Runs the chosen deletion. The files go first: when the Kestle then refuses, the dialog says the
 * files went, the removed tracks leave the queue, and the caller learns that only the Kestle copy
 * is left, so a new try deletes just that.
 */
export async function runDelete(choice: Choice, target: DeleteTarget, p: Previews, deps: DeleteDeps, errorText: (error: unknown) => string): Promise<DeleteOutcome> {
  const bin = trashName();
  const fromKestle = choice !== "here";
  const fromHere = choice !== "kestle";
  let kestleIds: string[] = [];
  if (fromKestle && target.kestleId) kestleIds = await deps.kestleTrackIds(target.kestleId).catch(() => []);
  let movedHere = false;
  try {
    if (fromHere && target.hereId) {
      const removed = await deps.removeLocal(target.hereId, choice === "here" && allOnline(p.check));
      deps.dropFromQueue(removed);
      movedHere = true;
    }
  } catch (error) {
    return { error: errorText(error) };
  }
  try {
    if (fromKestle && target.kestleId) {
      await deps.deleteKestle(target.kestleId, p.kestle?.tracks ?? 0);
      deps.dropFromQueue(kestleIds);
    }
  } catch (error) {
    if (!movedHere) return { error: errorText(error) };
    return {
      error: `Moved ${target.name} to the ${bin}, but couldn't delete it from your Kestle: ${errorText(error)}`,
      left: { kestle: target.kestleId ?? null, here: null },
    };
  }
  const left = { kestle: fromKestle ? null : target.kestleId ?? null, here: fromHere ? null : target.hereId ?? null };
  let done: string;
  if (choice === "everywhere") done = `Deleted ${target.name} from your Kestle and moved its files to the ${bin}`;
  else if (choice === "kestle") done = `Deleted ${target.name} from your Kestle`;
  else if (allOnline(p.check)) {
    const songs = p.check!.songs;
    done = `Moved ${target.name} to the ${bin}. ${songs === 1 ? "Its song is still in your Kestle." : `All ${songs} songs are still in your Kestle.`}`;
  } else done = `Moved ${target.name} to the ${bin}`;
  return { done, left };
}
