import { describe, expect, it } from "vitest";
import { ChunkReader, ChunkSlice, readAheadFileReader, type KeyedSlice } from "./read_ahead";

// A file of `size` bytes (byte i is i % 256) whose slices note when their bytes are read.
function notedFile(size: number) {
  const bytes = Uint8Array.from({ length: size }, (_, i) => i % 256);
  const reads: [number, number][] = [];
  const file = new Blob([bytes]);
  const slice = file.slice.bind(file);
  file.slice = (start?: number, end?: number) => {
    const part = slice(start, end);
    const read = part.arrayBuffer.bind(part);
    part.arrayBuffer = () => (reads.push([start!, end!]), read());
    return part;
  };
  return { file, bytes, reads };
}

describe("an upload's chunks read one ahead", () => {
  it("names the next chunk with each one; the worker reads it while the chunk is sent, and reads a chunk out of turn when sent", async () => {
    const { file, bytes, reads } = notedFile(25);
    const source = await readAheadFileReader().openFile(file, 10);
    expect(source.size).toBe(25);
    const reader = new ChunkReader();
    // As the request worker does with each chunk: its bytes, then the next one read ahead.
    const send = async (start: number, end: number) => {
      const { value, done } = await source.slice(start, end);
      const chunk = value as ChunkSlice;
      expect(chunk.size).toBe(end - start);
      const sent = reader.bytesOf(chunk.chunk);
      if (chunk.next) reader.readAhead(chunk.next);
      return { bytes: await sent, done, next: chunk.next && [chunk.next.blob.size] };
    };

    expect(await send(0, 10)).toEqual({ bytes: bytes.slice(0, 10), done: false, next: [10] });
    expect(reads).toEqual([[0, 10], [10, 20]]);
    expect(await send(10, 20)).toEqual({ bytes: bytes.slice(10, 20), done: false, next: [5] });
    expect(reads).toEqual([[0, 10], [10, 20], [20, 25]]);
    // A retry from where the service stands: what was read ahead for 20 is let go.
    expect(await send(14, 24)).toEqual({ bytes: bytes.slice(14, 24), done: false, next: [1] });
    expect(await send(24, 25)).toEqual({ bytes: bytes.slice(24, 25), done: true, next: null });
    expect(reads.slice(3)).toEqual([[14, 24], [24, 25]]);

    // Another opening of the same file is another upload: its chunks are never taken for these.
    const again = (await (await readAheadFileReader().openFile(file, 10)).slice(0, 10)).value as ChunkSlice;
    expect(again.chunk.key).not.toBe(((await source.slice(0, 10)).value as ChunkSlice).chunk.key);
  });

  it("fails the chunk whose bytes could not be read, whether read ahead or when sent", async () => {
    const broken = (key: string): KeyedSlice => ({ key, blob: { arrayBuffer: () => Promise.reject(new Error("gone")) } as unknown as Blob });
    const reader = new ChunkReader();
    reader.readAhead(broken("f:10-20"));
    await expect(reader.bytesOf(broken("f:10-20"))).rejects.toThrow("gone");
    await expect(reader.bytesOf(broken("f:20-30"))).rejects.toThrow("gone");
  });
});
