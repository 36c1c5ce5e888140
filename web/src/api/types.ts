// The records the page reads from the service's answers. Fields beyond these are the service's;
// screens name what they read.

export interface UserUpdates {
  seen?: number | null;
  off?: boolean;
  /** Milliseconds since 1970 of the last what's-new pop-up. */
  shownAt?: number | null;
}

export interface User {
  id: string;
  email: string;
  username: string;
  handle: string | null;
  isAdmin: boolean;
  quotaBytes: number;
  usedBytes: number;
  hasAppPassword?: boolean;
  createdVia: string;
  createdAt: string;
  kestle: boolean;
  emailConfirmed: boolean;
  onWaitlist?: boolean;
  updates?: UserUpdates;
}

export interface AuthStatus {
  needsSetup: boolean;
  signupMode: "open" | "invite" | "closed";
  householdSignups: boolean;
  setupCodeRequired: boolean;
  publicSearch: boolean;
  freeAccounts: boolean;
  termsUrl: string | null;
  analyticsKey: string | null;
  confirmsEmail?: boolean;
  addressDomain?: string | null;
  newAccountBytes?: number | null;
  householdAccountBytes?: number | null;
}

export interface Owner {
  id: string;
  name: string;
}

export interface Track {
  id: string;
  title: string;
  artist: string;
  albumId: string;
  album: string;
  albumArtist: string;
  artistId: string;
  trackNo: number | null;
  discNo: number | null;
  year: number | null;
  genre: string;
  duration: number;
  suffix: string;
  contentType: string;
  badge: string;
  sonvella: boolean;
  bitRate: number | null;
  bitDepth: number | null;
  sampleRate: number | null;
  size: number | null;
  convertedFrom: string | null;
  hasArt: boolean;
  artVersion: number;
  artId: string;
  starred: boolean;
  owner: Owner | null;
  canDownload: boolean;
  location?: string;
  place?: string;
}

export interface Album {
  id: string;
  name: string;
  artist: string;
  artistId: string;
  year: number | null;
  genre: string;
  trackCount: number;
  duration: number;
  badge: string;
  sonvella: boolean;
  hasArt: boolean;
  artVersion: number;
  artId: string;
  starred: boolean;
  createdAt: string;
  owner: Owner | null;
  location?: string;
  place?: string;
}

export interface Artist {
  id: string;
  name: string;
  albumCount: number;
  artAlbumId: string;
  artVersion: number;
  artId: string;
  starred: boolean;
  owner: Owner | null;
}

export interface Playlist {
  id: string;
  name: string;
  comment: string | null;
  owner: Owner | null;
  songCount: number;
  duration: number;
  artAlbumId: string;
  artVersion: number;
  artId: string;
  createdAt: string;
  updatedAt: string;
  rules?: unknown;
}

export interface LyricLine {
  timeMs: number;
  text: string;
}

export interface Lyrics {
  status: "none" | "ready" | "pending";
  source: string | null;
  synced: LyricLine[] | null;
  lrc: string | null;
  plain: string | null;
  instrumental: boolean;
}

export interface Genre {
  name: string;
  albumCount: number;
}

/** Answers of the listing methods. */
export interface AlbumsAnswer {
  albums: Album[];
}
export interface TracksAnswer {
  tracks: Track[];
  total: number;
}
