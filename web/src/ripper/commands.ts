// The ripper's commands as the screen calls them: each failure becomes an error whose message is
// the program's own sentence, shown unchanged.
import * as native from "../native/commands";
import { ripperError, wrapped } from "../native/errors";
import type { RipperCommands } from "./session";
import type { AlbumMeta, Drive, LoadedDisc, RipRecord, RipSettings } from "./types";

const call = <T>(run: () => Promise<unknown>) => wrapped(run, ripperError) as Promise<T>;

export const ripperCommands: RipperCommands = {
  getSettings: () => call<RipSettings>(native.getSettings),
  saveSettings: (settings) => call(() => native.saveSettings(settings)),
  drives: () => call<Drive[]>(native.drives),
  loadDisc: (driveId) => call<LoadedDisc>(() => native.loadDisc(driveId)),
  cover: (album: AlbumMeta) => call<string | null>(() => native.cover(album)),
  startRip: (album, tracks) => call(() => native.startRip(album, tracks)),
  stop: () => call(native.stopRip),
  skipTrack: (number) => call(() => native.skipTrack(number)),
  eject: (driveId) => call(() => native.eject(driveId)),
  account: () => call(native.ripperAccount),
  cdAutoplay: () => call<boolean>(native.cdAutoplay),
  setCdAutoplay: (on) => call(() => native.setCdAutoplay(on)),
  ripRecord: () => call<RipRecord | null>(native.ripRecord),
};
