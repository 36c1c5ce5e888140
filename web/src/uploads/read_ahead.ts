// An upload's chunks read one ahead: each chunk the tus client sends names the chunk after it, and
// the request worker reads that one's bytes while this one is on its way, so that the next request
// starts with its body at hand instead of reading 8 MiB first. The reading stays off the page's
// thread. A chunk asked for out of turn (a retry from where the service stands) is read when sent,
// and what was read ahead for another place is let go.
import type { FileReader, FileSource, SliceResult } from "tus-js-client";

/** A part of the file that a read ahead is kept under: unique to one opened file and one range. */
export interface KeyedSlice {
  key: string;
  blob: Blob;
}

/** One chunk of an upload and the chunk after it. `size` is what the tus client reads, as of a Blob. */
export class ChunkSlice {
  constructor(readonly chunk: KeyedSlice, readonly next: KeyedSlice | null) {}
  get size() {
    return this.chunk.blob.size;
  }
}

let opened = 0;

class ReadAheadSource implements FileSource {
  readonly size: number;
  private readonly name = `f${++opened}`;

  constructor(private readonly file: Blob, private readonly chunkSize: number) {
    this.size = file.size;
  }

  private part(start: number, end: number): KeyedSlice {
    return { key: `${this.name}:${start}-${end}`, blob: this.file.slice(start, end) };
  }

  async slice(start: number, end: number): Promise<SliceResult> {
    const done = end >= this.size;
    const next = done ? null : this.part(end, Math.min(end + this.chunkSize, this.size));
    return { value: new ChunkSlice(this.part(start, end), next), done };
  }

  close() {}
}

/** The tus client's file reader for a File or Blob whose chunks name the chunk after them. */
export const readAheadFileReader = (): FileReader => ({
  openFile: async (input: Blob, chunkSize: number) => new ReadAheadSource(input, chunkSize),
});

/**
 * The request worker's side: the bytes of a chunk, taken from the read ahead when it is the one read
 * ahead, else read now; and the reading ahead of the next one. One read ahead is kept at a time.
 */
export class ChunkReader {
  private ahead: { key: string; bytes: Promise<Uint8Array> } | null = null;

  bytesOf(chunk: KeyedSlice): Promise<Uint8Array> {
    const ahead = this.ahead;
    this.ahead = null;
    return ahead?.key === chunk.key ? ahead.bytes : readBytes(chunk.blob);
  }

  readAhead(next: KeyedSlice) {
    const bytes = readBytes(next.blob);
    // A chunk read ahead and never sent fails unheard; sent, its failure is its request's.
    bytes.catch(() => {});
    this.ahead = { key: next.key, bytes };
  }
}

const readBytes = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());
