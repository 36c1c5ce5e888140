// Addresses of media on the page's own origin: streams, downloads, cover art. The own-server
// adapter replaces the builders at start-up, so callers always go through `media`.
import { notifyUnauthorized } from "./client";

export type StreamQuality = "original" | "flac" | "data-saver";

let decidedFormat: "opus" | "aac" | null = null;

/** "opus" when this page's audio element plays Ogg Opus, else "aac"; decided once per page load. */
export function dataSaverFormat(): "opus" | "aac" {
  if (decidedFormat === null) {
    let opus = false;
    try {
      opus = document.createElement("audio").canPlayType('audio/ogg; codecs="opus"') !== "";
    } catch {
      opus = false;
    }
    decidedFormat = opus ? "opus" : "aac";
  }
  return decidedFormat;
}

export interface MediaBuilders {
  streamUrl(id: string, quality: StreamQuality | string): string;
  downloadUrl(id: string): string;
  artUrl(id: string, size: number, version?: number | string): string;
}

const enc = encodeURIComponent;

export const serviceMedia: MediaBuilders = {
  streamUrl(id, quality) {
    const base = `/api/stream/${enc(id)}`;
    if (quality === "original") return base;
    if (quality === "flac") return `${base}?quality=original&format=flac`;
    return `${base}?quality=data-saver&format=${dataSaverFormat()}`;
  },
  downloadUrl: (id) => `/api/download/${enc(id)}`,
  artUrl: (id, size, version = 0) => `/api/art/${enc(id)}?size=${size}&v=${version}`,
};

/** The builders in use; replaced whole by the own-server adapter. */
export const media: MediaBuilders = { ...serviceMedia };

export function installMedia(builders: MediaBuilders): void {
  Object.assign(media, builders);
}

export const streamUrl = (id: string, quality: StreamQuality | string) => media.streamUrl(id, quality);
export const downloadUrl = (id: string) => media.downloadUrl(id);
export const artUrl = (id: string, size: number, version?: number | string) => media.artUrl(id, size, version);

/** The address with "size=…" added after "?" or "&", whichever fits. */
export function withSize(address: string, size: number): string {
  return `${address}${address.includes("?") ? "&" : "?"}size=${size}`;
}

export const playerPhotoUrl = (id: string, version: number | string) =>
  `/api/sync/players/${enc(id)}/photo?v=${version}`;

export const exportUrl = "/api/export.zip";

export interface StreamProbe {
  status: number;
  code?: string;
  message?: string;
}

/** Asks for a stream's first byte, to explain a stream that will not play. */
export async function probeStream(address: string): Promise<StreamProbe> {
  let response: Response;
  try {
    response = await fetch(address, { headers: { Range: "bytes=0-0" }, credentials: "same-origin" });
  } catch {
    return { status: 0 };
  }
  if (response.ok) {
    try {
      await response.body?.cancel();
    } catch {
      // The byte isn't needed.
    }
    return { status: response.status };
  }
  let body: { error?: unknown; code?: unknown } = {};
  try {
    const parsed = JSON.parse(await response.text());
    if (parsed && typeof parsed === "object") body = parsed;
  } catch {
    body = {};
  }
  if (response.status === 401) notifyUnauthorized();
  return {
    status: response.status,
    code: typeof body.code === "string" ? body.code : undefined,
    message: typeof body.error === "string" ? body.error : undefined,
  };
}
