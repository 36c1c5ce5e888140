// Swapping a track's file for a new copy: one resumable upload naming the track to replace.
import type { UploadResult } from "./items";
import { failureOf, REPLACE_RETRY_DELAYS, replaceFingerprint, replaceMetadata, resultFromBody, runTusUpload } from "./tus";
import { pollUploadResult, uploadIdOf } from "./upload_result";

const REPLACE_TEXTS = { server: "The server had a problem with this file.", lost: "Connection lost. Try again." };

/** Resolves with the result; rejects with a sentence when the upload failed. */
export async function replaceTrackFile(trackId: string, file: File, onProgress: (fraction: number) => void): Promise<UploadResult> {
  let answer: { body: string; url: string | null };
  try {
    answer = await runTusUpload({
      file,
      metadata: replaceMetadata(trackId, file),
      fingerprint: replaceFingerprint(trackId, file),
      retryDelays: REPLACE_RETRY_DELAYS,
      onProgress: (sent, total) => onProgress(total > 0 ? sent / total : 0),
    });
  } catch (error) {
    const end = failureOf(error as Error, REPLACE_TEXTS);
    if ("result" in end) return end.result;
    throw new Error(end.failed);
  }
  return resultFromBody(answer.body) ?? pollUploadResult(uploadIdOf(answer.url ?? ""));
}
