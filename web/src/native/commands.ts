// Typed calls of the program's commands that the frame, the sign-in screens and the own-server
// adapter make. A failure rejects with the command's sentence, shown to the user unchanged.
import { followDownloads } from "./app_events";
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
/** The albums of the signed-in account being saved offline now (their ids). */
export const offlineSaving = () => invoke<string[]>("offline_saving");

// Settings, updates and sound output.
export const checkForUpdates = () => invoke<null>("check_for_updates");
export const audioOutputs = () => invoke<unknown[]>("audio_outputs");
export const audioOutputSet = (id: number | string) => invoke<null>("audio_output_set", { id });
export const getSettings = () => invoke<Record<string, unknown>>("get_settings");
export const saveSettings = (settings: Record<string, unknown>) => invoke<null>("save_settings", { settings });
export const cdAutoplay = () => invoke<boolean>("cd_autoplay");
export const setCdAutoplay = (on: boolean) => invoke<null>("set_cd_autoplay", { on });

// The library of this computer.
export interface LibraryStatus {
  scanning: boolean;
  done: number;
  total: number;
  /** Once a scan that couldn't save all it found has ended: what went wrong, until a scan ends well. */
  error?: string;
}
export interface LibraryFolder {
  path: string;
  name: string;
  available: boolean;
  albums: number;
  tracks: number;
}
export const libraryStatus = () => invoke<LibraryStatus>("library_status");
/** How the opening of this computer's library stands: why it isn't open yet, a damaged file kept aside. */
export interface LibraryOpening {
  open: boolean;
  problem: string | null;
  keptAside: string | null;
}
export const libraryOpening = () => invoke<LibraryOpening>("library_opening");
export const libraryFolders = () => invoke<LibraryFolder[]>("library_folders");
export const libraryRemoveFolder = (path: string) => invoke<null>("library_remove_folder", { path });
export const libraryRescan = () => invoke<null>("library_rescan");
export const libraryReveal = (id: string) => invoke<null>("library_reveal", { id });
export const libraryRemovePreview = (id: string) => invoke<unknown>("library_remove_preview", { id });
export const libraryRemoveAlbum = (id: string, keepInKestle: boolean) =>
  invoke<unknown>("library_remove_album", { id, keepInKestle });
export const libraryKestleCheck = (id: string) => invoke<unknown>("library_kestle_check", { id });

// Putting music online.
export const onlineSummary = (selection: unknown) => invoke<unknown>("online_summary", { selection });
export const onlineStatus = () => invoke<unknown>("online_status");
export const onlineStart = (selection: unknown, convert: string) => invoke<unknown>("online_start", { selection, convert });
export const onlineDecide = (albumId: string, link: unknown) => invoke<unknown>("online_decide", { albumId, link });
export const onlineRetry = () => invoke<unknown>("online_retry");
/** Without an album id, everything queued is cancelled. */
export const onlineCancel = (albumId: string | null = null) => invoke<unknown>("online_cancel", { albumId });
export const onlineAutoFolders = () => invoke<unknown[]>("online_auto_folders");
export const onlineSetAuto = (folder: string, on: boolean, convert: string) =>
  invoke<unknown>("online_set_auto", { folder, on, convert });

// Offline copies, downloads and streams.
export const offlineSaveAlbum = (albumId: string) => invoke<null>("offline_save_album", { albumId });
export const offlineRemoveAlbum = (albumId: string) => invoke<null>("offline_remove_album", { albumId });
export const offlineSetFolder = (path: string | null) => invoke<null>("offline_set_folder", { path });
export const downloadFile = (path: string) => {
  followDownloads();
  return invoke<null>("download_file", { path });
};
export const streamOpen = (path: string) => invoke<unknown>("stream_open", { path });
export const streamRead = (id: number | string) => invoke<ArrayBuffer>("stream_read", { id });
export const streamClose = (id: number | string) => invoke<null>("stream_close", { id });

// The ripper.
export const drives = () => invoke<unknown[]>("drives");
export const loadDisc = (driveId: string) => invoke<unknown>("load_disc", { driveId });
export const eject = (driveId: string) => invoke<null>("eject", { driveId });
export const cover = (album: unknown) => invoke<unknown>("cover", { album });
export const startRip = (album: unknown, tracks: unknown) => invoke<unknown>("start_rip", { album, tracks });
export const stopRip = () => invoke<null>("stop");
export const skipTrack = (number: number) => invoke<null>("skip_track", { number });
export const ripperAccount = () => invoke<unknown>("account");
export const ripRecord = () => invoke<unknown>("rip_record");

/** The failure of a command as text for the user. */
export function commandErrorText(failure: unknown): string {
  if (typeof failure === "string" && failure !== "") return failure;
  if (failure instanceof Error) return failure.message;
  return "Something went wrong";
}
