// The converter's results as one zip, stored without compression (audio doesn't shrink further),
// and the page's way of saving a file: a download link for an object address, revoked later.
// Each member is read once for its CRC and then referenced, not copied, by the zip's blob; an
// entry of 4 GiB or more, an offset past 4 GiB or more than 65,534 entries get the ZIP64 records.
import { Crc32 } from "./crc32";

export interface ZipMember {
  name: string;
  blob: Blob;
}

/** The data of a zip in order: headers as bytes, each member's data as its own blob. */
export type ZipPart = Uint8Array<ArrayBuffer> | Blob;

const LOCAL_HEADER = 0x04034b50;
const CENTRAL_ENTRY = 0x02014b50;
const ZIP64_END = 0x06064b50;
const ZIP64_LOCATOR = 0x07064b50;
const END = 0x06054b50;
const ZIP64_EXTRA = 0x0001;
/** The 16-bit and 32-bit fields' "see the ZIP64 record" marks, which are also their first values too large. */
const MARK16 = 0xffff;
const MARK32 = 0xffffffff;
const UTF8_NAMES = 0x0800;
/** Made on Unix (for the permissions below), zip format 4.5: the first with ZIP64. */
const MADE_BY = (3 << 8) | 45;
const REGULAR_FILE = 0o100644 << 16;

/** A little-endian record written field by field; 64-bit fields take numbers up to 2^53. */
class Record {
  readonly bytes: Uint8Array<ArrayBuffer>;
  private readonly view: DataView;
  private at = 0;

  constructor(size: number) {
    this.bytes = new Uint8Array(size);
    this.view = new DataView(this.bytes.buffer);
  }
  u16(value: number): this {
    this.view.setUint16(this.at, value, true);
    this.at += 2;
    return this;
  }
  u32(value: number): this {
    this.view.setUint32(this.at, value >>> 0, true);
    this.at += 4;
    return this;
  }
  u64(value: number): this {
    this.view.setBigUint64(this.at, BigInt(value), true);
    this.at += 8;
    return this;
  }
  raw(bytes: Uint8Array): this {
    this.bytes.set(bytes, this.at);
    this.at += bytes.length;
    return this;
  }
}

/** The DOS time and date fields (local time, two-second steps, 1980 at the earliest). */
function dosTime(when: Date): { time: number; date: number } {
  const year = Math.max(1980, when.getFullYear());
  return {
    time: (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate(),
  };
}

/** The ZIP64 extra field holding the given 64-bit values, or nothing when there are none. */
function zip64Extra(values: number[]): Uint8Array<ArrayBuffer> {
  if (values.length === 0) return new Uint8Array(0);
  const extra = new Record(4 + 8 * values.length).u16(ZIP64_EXTRA).u16(8 * values.length);
  values.forEach((value) => extra.u64(value));
  return extra.bytes;
}

async function crcOf(blob: Blob): Promise<number> {
  const crc = new Crc32();
  const reader = blob.stream().getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return crc.value;
    crc.update(value);
  }
}

/** The parts of a stored zip holding each member under its name (folders kept), in order. */
export async function storedZipParts(members: readonly ZipMember[], when = new Date()): Promise<ZipPart[]> {
  const { time, date } = dosTime(when);
  const encoder = new TextEncoder();
  const parts: ZipPart[] = [];
  const directory: Uint8Array<ArrayBuffer>[] = [];
  let offset = 0;
  for (const member of members) {
    const name = encoder.encode(member.name);
    const size = member.blob.size;
    const crc = await crcOf(member.blob);
    const bigSize = size >= MARK32;
    const bigOffset = offset >= MARK32;
    const needed = bigSize || bigOffset ? 45 : 20;

    // Stored, so the compressed size is the size; a big one is in the extra field, both times.
    const localExtra = zip64Extra(bigSize ? [size, size] : []);
    const local = new Record(30 + name.length + localExtra.length)
      .u32(LOCAL_HEADER).u16(needed).u16(UTF8_NAMES).u16(0).u16(time).u16(date).u32(crc)
      .u32(bigSize ? MARK32 : size).u32(bigSize ? MARK32 : size).u16(name.length).u16(localExtra.length)
      .raw(name).raw(localExtra);
    parts.push(local.bytes, member.blob);

    const centralExtra = zip64Extra([...(bigSize ? [size, size] : []), ...(bigOffset ? [offset] : [])]);
    directory.push(
      new Record(46 + name.length + centralExtra.length)
        .u32(CENTRAL_ENTRY).u16(MADE_BY).u16(needed).u16(UTF8_NAMES).u16(0).u16(time).u16(date).u32(crc)
        .u32(bigSize ? MARK32 : size).u32(bigSize ? MARK32 : size).u16(name.length).u16(centralExtra.length)
        .u16(0).u16(0).u16(0).u32(REGULAR_FILE).u32(bigOffset ? MARK32 : offset)
        .raw(name).raw(centralExtra).bytes,
    );
    offset += local.bytes.length + size;
  }

  const directoryOffset = offset;
  const directorySize = directory.reduce((sum, entry) => sum + entry.length, 0);
  parts.push(...directory);
  const count = members.length;
  const zip64 = count >= MARK16 || directorySize >= MARK32 || directoryOffset >= MARK32;
  if (zip64) {
    const zip64EndOffset = directoryOffset + directorySize;
    parts.push(
      new Record(56).u32(ZIP64_END).u64(44).u16(MADE_BY).u16(45).u32(0).u32(0)
        .u64(count).u64(count).u64(directorySize).u64(directoryOffset).bytes,
      new Record(20).u32(ZIP64_LOCATOR).u32(0).u64(zip64EndOffset).u32(1).bytes,
    );
  }
  parts.push(
    new Record(22).u32(END).u16(0).u16(0)
      .u16(Math.min(count, MARK16)).u16(Math.min(count, MARK16))
      .u32(Math.min(directorySize, MARK32)).u32(Math.min(directoryOffset, MARK32)).u16(0).bytes,
  );
  return parts;
}

/** The stored zip as one blob; the members' data is referenced by it, not copied. */
export async function storedZip(members: readonly ZipMember[]): Promise<Blob> {
  return new Blob(await storedZipParts(members), { type: "application/zip" });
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
