// The page's knowledge of the own-server connection: which one is in use (or none), and the
// one-time notice the sign-in screen shows after the server signed this computer out.
import type { OwnServerConnection } from "../native/commands";
import { sessionStorageArea } from "../services/storage";
import { withoutScheme } from "./address";

/** Where the program forwards requests to the own server, adding its credentials. */
export const OWN_BASE = "/own";

const NOTICE_KEY = "sonvella.own-notice";

let connection: OwnServerConnection | null = null;

export function setOwnServer(value: OwnServerConnection | null): void {
  connection = value;
}

export function getOwnServer(): OwnServerConnection | null {
  return connection;
}

export function isOwnServer(): boolean {
  return connection !== null;
}

/** The connected server's address without its scheme, or "". */
export function ownServerHost(): string {
  return connection ? withoutScheme(connection.server) : "";
}

export function setOwnNotice(message: string): void {
  sessionStorageArea.set(NOTICE_KEY, message);
}

let noticeRead = false;
let notice: string | null = null;

/** The notice for the next sign-in screen: the first read removes it; later reads in this page see the same. */
export function takeOwnNotice(): string | null {
  if (!noticeRead) {
    noticeRead = true;
    notice = sessionStorageArea.get(NOTICE_KEY);
    sessionStorageArea.remove(NOTICE_KEY);
  }
  return notice;
}

/** For tests: forget what this page read. */
export function resetOwnNoticeForTests(): void {
  noticeRead = false;
  notice = null;
}

type Loader<T> = () => Promise<T>;
let recentlyPlayed: Loader<unknown[]> | null = null;

/** The loader of ["own", "recentlyPlayed"], installed with the adapter. */
export function setRecentlyPlayedLoader(loader: Loader<unknown[]> | null): void {
  recentlyPlayed = loader;
}

export function loadRecentlyPlayed(): Promise<unknown[]> {
  return recentlyPlayed ? recentlyPlayed() : Promise.resolve([]);
}
