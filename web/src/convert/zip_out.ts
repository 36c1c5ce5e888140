// The converter's results as one zip, stored without compression (audio doesn't shrink further),
// and the page's way of saving a file: a download link for an object address, revoked later.
import { Zip, ZipPassThrough } from "fflate";

export interface ZipMember {
  name: string;
  blob: Blob;
}

/** A zip holding each member under its name (folders kept), each read in chunks as it is written. */
export async function storedZip(members: readonly ZipMember[]): Promise<Blob> {
  const parts: Uint8Array[] = [];
  let failure: Error | null = null;
  const zip = new Zip((error, chunk) => {
    if (error) failure = error;
    else parts.push(chunk);
  });
  for (const member of members) {
    const entry = new ZipPassThrough(member.name);
    zip.add(entry);
    const reader = member.blob.stream().getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      entry.push(value, false);
    }
    entry.push(new Uint8Array(0), true);
  }
  zip.end();
  if (failure) throw failure;
  return new Blob(parts as BlobPart[], { type: "application/zip" });
}

/** Saves the file through a download link; the object address lives a minute, long enough to start. */
export function saveFile(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
