// Reading a zip without unpacking it: the central directory's list of entries, and one entry's
// bytes. A stored entry is a slice of the zip itself; a compressed one goes through an inflater
// that stops at the size the directory declares, so an entry that lies about its size (a bomb in
// disguise) fails instead of filling the page's memory.
import { Inflate } from "fflate";
import { ENTRY_UNREADABLE } from "./zip_texts";

export interface ZipEntryRecord {
  name: string;
  method: number; // 0 stored, 8 deflated
  compressedSize: number;
  size: number;
  encrypted: boolean;
  folder: boolean;
  link: boolean;
  headerOffset: number; // of the entry's local header
}

export class ZipFormatError extends Error {}

export { ENTRY_UNREADABLE };

const EOCD = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const ZIP64_EOCD = 0x06064b50;
const CENTRAL_ENTRY = 0x02014b50;
const LOCAL_HEADER = 0x04034b50;

async function bytesOf(file: Blob, start: number, end: number): Promise<DataView> {
  if (start < 0 || end > file.size || start > end) throw new ZipFormatError("Past the zip's end");
  return new DataView(await file.slice(start, end).arrayBuffer());
}

const u64 = (view: DataView, at: number) => Number(view.getBigUint64(at, true));

// Names are UTF-8 when flagged (or when they decode as such), else the old DOS code page, read as Latin-1.
function decodeName(bytes: Uint8Array, utf8Flag: boolean): string {
  try {
    return new TextDecoder("utf-8", { fatal: !utf8Flag }).decode(bytes);
  } catch {
    return new TextDecoder("latin1").decode(bytes);
  }
}

/** The zip's entries in directory order, or the number of entries it declares when that is past `limit`. */
export async function listZipEntries(file: Blob, limit: number): Promise<ZipEntryRecord[] | { count: number }> {
  const tailStart = Math.max(0, file.size - (0xffff + 22));
  const tail = await bytesOf(file, tailStart, file.size);
  let end = -1;
  for (let at = tail.byteLength - 22; at >= 0; at--) {
    if (tail.getUint32(at, true) === EOCD) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new ZipFormatError("No end of central directory");
  let count = tail.getUint16(end + 10, true);
  let directorySize = tail.getUint32(end + 12, true);
  let directoryOffset = tail.getUint32(end + 16, true);
  if (count === 0xffff || directorySize === 0xffffffff || directoryOffset === 0xffffffff) {
    if (end < 20 || tail.getUint32(end - 20, true) !== ZIP64_LOCATOR) throw new ZipFormatError("No zip64 locator");
    const recordOffset = u64(tail, end - 12);
    const record = await bytesOf(file, recordOffset, recordOffset + 56);
    if (record.getUint32(0, true) !== ZIP64_EOCD) throw new ZipFormatError("No zip64 directory end");
    count = u64(record, 32);
    directorySize = u64(record, 40);
    directoryOffset = u64(record, 48);
  }
  if (count > limit) return { count };
  const directory = await bytesOf(file, directoryOffset, directoryOffset + directorySize);
  const entries: ZipEntryRecord[] = [];
  for (let at = 0, index = 0; index < count; index++) {
    if (at + 46 > directory.byteLength || directory.getUint32(at, true) !== CENTRAL_ENTRY) throw new ZipFormatError("Bad directory entry");
    const madeBy = directory.getUint16(at + 4, true) >> 8;
    const flags = directory.getUint16(at + 8, true);
    const nameLength = directory.getUint16(at + 28, true);
    const extraLength = directory.getUint16(at + 30, true);
    const commentLength = directory.getUint16(at + 32, true);
    const attributes = directory.getUint32(at + 38, true);
    const entry: ZipEntryRecord = {
      name: decodeName(new Uint8Array(directory.buffer, directory.byteOffset + at + 46, nameLength), (flags & 0x800) !== 0),
      method: directory.getUint16(at + 10, true),
      compressedSize: directory.getUint32(at + 20, true),
      size: directory.getUint32(at + 24, true),
      encrypted: (flags & 1) !== 0,
      folder: false,
      link: madeBy === 3 && ((attributes >>> 16) & 0xf000) === 0xa000,
      headerOffset: directory.getUint32(at + 42, true),
    };
    entry.folder = entry.name.endsWith("/") || entry.name.endsWith("\\");
    readZip64Sizes(directory, at + 46 + nameLength, extraLength, entry);
    entries.push(entry);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

// The zip64 extra field holds, in order, whichever of the sizes and the offset did not fit 32 bits.
function readZip64Sizes(view: DataView, start: number, length: number, entry: ZipEntryRecord) {
  for (let at = start; at + 4 <= start + length;) {
    const id = view.getUint16(at, true);
    const size = view.getUint16(at + 2, true);
    if (id === 1) {
      let field = at + 4;
      for (const key of ["size", "compressedSize", "headerOffset"] as const) {
        if (entry[key] !== 0xffffffff) continue;
        if (field + 8 > at + 4 + size) throw new ZipFormatError("Short zip64 field");
        entry[key] = u64(view, field);
        field += 8;
      }
    }
    at += 4 + size;
  }
}

async function dataStart(file: Blob, entry: ZipEntryRecord): Promise<number> {
  const header = await bytesOf(file, entry.headerOffset, entry.headerOffset + 30);
  if (header.getUint32(0, true) !== LOCAL_HEADER) throw new ZipFormatError("Bad local header");
  return entry.headerOffset + 30 + header.getUint16(26, true) + header.getUint16(28, true);
}

/**
 * The first `limit` bytes of the entry (all of them by default), never more than it declares: an
 * entry that inflates past its declared size, or short of it, fails with ENTRY_UNREADABLE.
 */
export async function readZipEntry(file: Blob, entry: ZipEntryRecord, options: { limit?: number; signal?: AbortSignal } = {}): Promise<Blob> {
  const wanted = Math.min(options.limit ?? entry.size, entry.size);
  try {
    if (entry.encrypted || (entry.method !== 0 && entry.method !== 8)) throw new ZipFormatError("Can't unpack this entry");
    const start = await dataStart(file, entry);
    const packed = file.slice(start, start + entry.compressedSize);
    if (packed.size !== entry.compressedSize) throw new ZipFormatError("Past the zip's end");
    if (entry.method === 0) {
      if (entry.compressedSize !== entry.size) throw new ZipFormatError("Stored sizes differ");
      return packed.slice(0, wanted);
    }
    return await inflateBounded(packed, entry.size, wanted, options.signal);
  } catch (error) {
    if (options.signal?.aborted) throw error;
    throw new ZipFormatError(ENTRY_UNREADABLE, { cause: error });
  }
}

class Enough extends Error {}

async function inflateBounded(packed: Blob, declared: number, wanted: number, signal?: AbortSignal): Promise<Blob> {
  const chunks: Uint8Array[] = [];
  let produced = 0;
  let ended = false;
  const inflater = new Inflate((chunk, final) => {
    produced += chunk.length;
    if (produced > declared) throw new ZipFormatError("Inflates past its declared size");
    const kept = chunk.length - Math.max(0, produced - wanted);
    if (kept > 0) chunks.push(kept === chunk.length ? chunk : chunk.slice(0, kept));
    if (final) ended = true;
    if (produced >= wanted && wanted < declared) throw new Enough();
  });
  const reader = packed.stream().getReader();
  try {
    for (;;) {
      signal?.throwIfAborted();
      const { done, value } = await reader.read();
      if (done) break;
      inflater.push(value, false);
    }
    inflater.push(new Uint8Array(0), true);
  } catch (error) {
    if (!(error instanceof Enough)) throw error;
    return new Blob(chunks as BlobPart[]);
  } finally {
    reader.cancel().catch(() => {});
  }
  if (!ended || produced !== declared) throw new ZipFormatError("Inflates short of its declared size");
  return new Blob(chunks as BlobPart[]);
}
