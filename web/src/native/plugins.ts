// The shell's plugin operations the page calls: the app's version, full screen, the open dialog
// and opening links, files and folders with the system. A refused or failed call shows its text as
// an error toast and answers null, so a click that did nothing always says why; full screen is the
// exception, as the player works without it.
import { toast } from "../services/toast";
import { invoke } from "./bridge";

function failureText(failure: unknown): string {
  if (typeof failure === "string" && failure !== "") return failure;
  if (failure instanceof Error && failure.message !== "") return failure.message;
  return "Something went wrong.";
}

async function shown<T>(call: Promise<T>): Promise<T | null> {
  try {
    return await call;
  } catch (failure) {
    toast(failureText(failure), "error");
    return null;
  }
}

export const appVersion = () => invoke<string>("plugin:app|version");

/** Puts the window into or out of full screen; a failure is ignored (the caller reads the real state). */
export async function setFullscreen(on: boolean): Promise<void> {
  try {
    await invoke("plugin:window|set_fullscreen", { value: on });
  } catch {
    // Not every window can go full screen; the button follows isFullscreen, not the request.
  }
}

/** What the window tells each time it goes into full screen or leaves it, whoever asked. */
export const FULL_SCREEN_EVENT = "window-full-screen";
export interface FullScreenEvent {
  on?: boolean;
}

/** Whether the window fills the screen now; false when the shell can't say. */
export async function isFullscreen(): Promise<boolean> {
  try {
    return (await invoke<boolean>("plugin:window|is_fullscreen")) === true;
  } catch {
    return false;
  }
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  title?: string;
}

/** The chosen path (or paths, with `multiple`), or null when cancelled or refused. */
export const openDialog = (options: OpenDialogOptions) => shown(invoke<string | string[] | null>("plugin:dialog|open", { options }));
export const openUrl = (url: string) => shown(invoke<null>("plugin:opener|open_url", { url }));
export const openPath = (path: string) => shown(invoke<null>("plugin:opener|open_path", { path }));

/** Opens a folder with the system where a failure needs no word: the path is on screen already. */
export async function openPathQuietly(path: string): Promise<void> {
  try {
    await invoke<null>("plugin:opener|open_path", { path });
  } catch {
    // The folder is named beside the button; nothing to add.
  }
}

/** Shows one or more items in the file manager; one path is sent as a list of one. */
export const revealItemInDir = (paths: string | string[]) =>
  shown(invoke<null>("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] }));
