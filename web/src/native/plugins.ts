// The shell's plugin operations the page calls: the app's version, full screen, the open dialog
// and opening links, files and folders with the system.
import { invoke } from "./bridge";

export const appVersion = () => invoke<string>("plugin:app|version");

/** The page ignores a refusal: the player works without full screen. */
export async function setFullscreen(on: boolean): Promise<void> {
  try {
    await invoke("plugin:window|set_fullscreen", { value: on });
  } catch {
    // Not every window can go full screen.
  }
}

export const openDialog = (options: Record<string, unknown>) => invoke<string | string[] | null>("plugin:dialog|open", { options });
export const openUrl = (url: string, withProgram?: string) => invoke<null>("plugin:opener|open_url", { url, with: withProgram });
export const openPath = (path: string, withProgram?: string) => invoke<null>("plugin:opener|open_path", { path, with: withProgram });

/** Shows one or more items in the file manager; one path is sent as a list of one. */
export const revealItemInDir = (paths: string | string[]) =>
  invoke<null>("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] });
