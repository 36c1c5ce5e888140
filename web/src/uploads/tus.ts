// One resumable (tus 1.0.0) upload to the service through the local origin, and what its answers
// mean for the file: the options every upload of the page shares (chunks, retries, the request
// layer that sends bytes), the fingerprints that let a reloaded page resume, and the result read
// from the last answer or from a failure.
import type { DetailedError, UploadOptions } from "tus-js-client";
import { bytesHttpStack } from "./bytes_http_stack";
import { lastSegment } from "./file_kinds";
import type { UploadResult } from "./items";
import { readAheadFileReader } from "./read_ahead";
import { workerHttpStack } from "./worker_http_stack";

export const CHUNK_SIZE = 8388608;
export const UPLOAD_RETRY_DELAYS = [0, 1000, 3000, 5000, 10000];
export const REPLACE_RETRY_DELAYS = [0, 1000, 3000, 5000];
export const SIGNED_OUT = "You were signed out. Sign in and try again.";

/** A 4xx other than 409, 423 and 429 will answer the same again: it is not retried. */
export function shouldRetry(status: number | undefined): boolean {
  return !(status !== undefined && status >= 400 && status <= 499 && status !== 409 && status !== 423 && status !== 429);
}

export const uploadFingerprint = (path: string, file: File) => ["sonvella", path, file.size, file.lastModified].join("|");
export const replaceFingerprint = (trackId: string, file: File) =>
  ["sonvella-replace", trackId, file.name, file.size, file.lastModified].join("|");

/** The creation's metadata: the file's name and path, how to store it, and the user's tags as JSON. */
export function uploadMetadata(path: string, convert: string, tags?: Record<string, unknown>): Record<string, string> {
  const metadata: Record<string, string> = { filename: lastSegment(path), relativePath: path, convert };
  if (tags) metadata.tags = JSON.stringify(tags);
  return metadata;
}

export const replaceMetadata = (trackId: string, file: File) => ({ filename: file.name, relativePath: file.name, replace: trackId });

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" ? value : undefined);

/** The result carried by an answer's body: a JSON object with a `status`; null otherwise. */
export function resultFromBody(body: string): UploadResult | null {
  const value = parseJson(body);
  if (!isObject(value) || typeof value.status !== "string") return null;
  switch (value.status) {
    case "added":
      return { status: "added", trackId: text(value.trackId) ?? "", albumId: text(value.albumId), note: text(value.note) };
    case "skipped":
      return { status: "skipped", reason: text(value.reason), trackId: text(value.trackId) };
    case "art":
      return { status: "art", folder: text(value.folder) };
    case "rejected":
      return { status: "rejected", reason: text(value.reason) ?? text(value.error) ?? "Not added" };
    default:
      return null;
  }
}

/** A refusal's reason: a rejected result's, else a JSON `error`, else the text, cut near 160 characters. */
export function refusalReason(body: string): string {
  const value = parseJson(body);
  if (isObject(value)) {
    if (value.status === "rejected" && typeof value.reason === "string") return value.reason;
    if (typeof value.error === "string") return value.error;
  }
  const trimmed = body.trim();
  return trimmed.length > 160 ? `${trimmed.slice(0, 157)}...` : trimmed;
}

export type UploadEnd = { result: UploadResult } | { failed: string };

/** What a failed upload ends as, from its last answer's status and body (none: the connection broke). */
export function failureOutcome(status: number | undefined, body: string, texts = { server: "The server had a problem with this file", lost: "Connection lost" }): UploadEnd {
  if (status === 401) return { failed: SIGNED_OUT };
  if (status !== undefined && status >= 400 && status <= 499 && body.trim() !== "")
    return { result: { status: "rejected", reason: refusalReason(body) } };
  return { failed: status !== undefined ? texts.server : texts.lost };
}

export function failureOf(error: Error | DetailedError, texts?: Parameters<typeof failureOutcome>[2]): UploadEnd {
  const response = "originalResponse" in error ? error.originalResponse : null;
  return failureOutcome(response?.getStatus() || undefined, response?.getBody() ?? "", texts);
}

/** The upload address on the page's own origin. */
export const uploadsEndpoint = () => new URL("/api/uploads", window.location.href).href;

export interface TusRun {
  file: File;
  metadata: Record<string, string>;
  fingerprint: string;
  retryDelays: number[];
  onProgress: (sent: number, total: number) => void;
  /** Called once the upload has its address, so that it can be given up. */
  onStarted?: (abort: (giveUp: boolean) => Promise<void>) => void;
}

/** The upload client's code could not be loaded (the connection is down, say): nothing was sent. */
export class TusClientMissing extends Error {
  constructor() {
    super("The upload client could not be loaded");
  }
}

/**
 * Runs one upload to its end, resuming an earlier one with the same fingerprint. Resolves with the
 * last answer's body and the upload's address; rejects with `TusClientMissing` when the client
 * can't be loaded, else with the client's error.
 */
export async function runTusUpload(run: TusRun): Promise<{ body: string; url: string | null }> {
  const tus = await import("tus-js-client").catch(() => {
    throw new TusClientMissing();
  });
  return new Promise((resolve, reject) => {
    const options: UploadOptions = {
      endpoint: uploadsEndpoint(),
      chunkSize: CHUNK_SIZE,
      retryDelays: run.retryDelays,
      metadata: run.metadata,
      fingerprint: async () => run.fingerprint,
      removeFingerprintOnSuccess: true,
      fileReader: readAheadFileReader(),
      httpStack: workerHttpStack(bytesHttpStack(new tus.DefaultHttpStack({}))),
      onShouldRetry: (error) => shouldRetry(error.originalResponse?.getStatus() || undefined),
      onProgress: run.onProgress,
      onSuccess: ({ lastResponse }) => resolve({ body: lastResponse.getBody() ?? "", url: upload.url }),
      onError: reject,
    };
    const upload = new tus.Upload(run.file, options);
    run.onStarted?.((giveUp) => upload.abort(giveUp));
    upload.findPreviousUploads().then(
      (previous) => {
        if (previous.length > 0) upload.resumeFromPreviousUpload(previous[0]);
        upload.start();
      },
      () => upload.start(),
    );
  });
}
