// The upload list's hashing worker: reads one file at a time as a stream and answers its SHA-256
// in lower-case hex, or the reason it could not be read.
import { createSHA256 } from "hash-wasm";

self.onmessage = async (event: MessageEvent<{ id: string; file: Blob }>) => {
  const { id, file } = event.data;
  try {
    const hasher = await createSHA256();
    hasher.init();
    const reader = file.stream().getReader();
    for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) hasher.update(chunk.value);
    self.postMessage({ id, sha256: hasher.digest("hex") });
  } catch (error) {
    self.postMessage({ id, error: (error instanceof Error && error.message) || "Could not read file" });
  }
};
