// Typed calls of the program's commands that the frame, the sign-in screens and the own-server
// adapter make. A failure rejects with the command's sentence, shown to the user unchanged.
import { invoke } from "./bridge";

export interface OwnServerConnection {
  kind: "subsonic" | "jellyfin";
  server: string;
  username: string;
  userId: string;
  deviceId: string;
}

export interface DesktopInfo {
  server: string;
  ownServer: boolean;
  signedIn: boolean;
  own: OwnServerConnection | null;
  version: string;
  platform: string;
}

export const desktopInfo = () => invoke<DesktopInfo>("desktop_info");

/** Chooses the service address (null for the built-in one); answers the address now in effect. */
export const setServer = (server: string | null) => invoke<string>("set_server", { server });

export const ownFind = (server: string) => invoke<{ kind: "subsonic" | "jellyfin" | "sonvella"; server: string }>("own_find", { server });

export const ownSignIn = (kind: string, server: string, username: string, password: string) =>
  invoke<unknown>("own_sign_in", { kind, server, username, password });

export const ownSignOut = (remote: boolean) => invoke<unknown>("own_sign_out", { remote });

/** Opens the folder picker; answers a true value when a folder was added. */
export const libraryAddFolder = () => invoke<unknown>("library_add_folder");

export interface OfflineAlbum {
  albumId: string;
  title: string;
  artist: string;
  folder?: string | null;
  [field: string]: unknown;
}

export const offlineList = () => invoke<OfflineAlbum[]>("offline_list");
export const offlineFolder = () => invoke<{ path: string; default: boolean; defaultPath: string }>("offline_folder");
export const offlineRemoveAll = () => invoke<unknown>("offline_remove_all");

/** The failure of a command as text for the user. */
export function commandErrorText(failure: unknown): string {
  if (typeof failure === "string" && failure !== "") return failure;
  if (failure instanceof Error) return failure.message;
  return "Something went wrong";
}
