// The result zip checked by outside readers (Info-ZIP's unzip and Python's zipfile), small and past
// the classic format's limits: more than 65,535 entries, and an entry and an offset past 4 GiB, made
// from a stream of zeros written as a sparse file, so that neither the test nor the disk holds the
// gigabytes. Reading 4 GiB back takes a while, so these run as their own test (web_large), apart
// from the quick suite.
import { execFileSync } from "node:child_process";
import { openAsBlob } from "node:fs";
import { mkdtemp, open, rm, truncate } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { listZipEntries } from "../uploads/zip_entries";
import { storedZipParts } from "./zip_out";

let folder = "";
beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "sonvella-zip-out-"));
});
// Freeing the gigabytes of the big zips can take longer than a hook's usual 10 s on a busy disk.
afterAll(async () => {
  await rm(folder, { recursive: true, force: true });
}, 120_000);

/** Writes the parts to a file; the blobs in `holes` (known to be zeros) are left as holes of a sparse file. */
async function writeZip(parts, path, holes = new Set()) {
  const file = await open(path, "w");
  let at = 0;
  let pending = [];
  let pendingAt = 0;
  // Bytes between holes go out in one write: a zip of 70,000 entries is 210,000 parts.
  const flush = async () => {
    const bytes = Buffer.concat(pending);
    if (bytes.length > 0) await file.write(bytes, 0, bytes.length, pendingAt);
    pending = [];
  };
  try {
    for (const part of parts) {
      if (pending.length === 0) pendingAt = at;
      if (part instanceof Uint8Array) pending.push(part);
      else if (holes.has(part)) await flush();
      else pending.push(new Uint8Array(await part.arrayBuffer()));
      at += part instanceof Uint8Array ? part.length : part.size;
    }
    await flush();
  } finally {
    await file.close();
  }
  await truncate(path, at);
}

/**
 * What Python's zipfile makes of the zip: the number of entries, the first five's names and sizes,
 * the first entry whose CRC is wrong (or null; checked only when `check`), and the named entries' text.
 */
function pythonRead(path, texts = [], check = true) {
  const script = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
    print(json.dumps({"count": len(infos), "entries": [[i.filename, i.file_size] for i in infos[:5]],
                      "bad": z.testzip() if sys.argv[2] == "check" else None,
                      "texts": [z.read(name).decode() for name in sys.argv[3:]]}))`;
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, path, check ? "check" : "skip", ...texts], { encoding: "utf8", maxBuffer: 1 << 26 }));
}

/**
 * A blob of `size` zero bytes streamed from one small chunk, so that 4 GiB cost no memory (Node's
 * own file blobs carry sizes past 4 GiB wrongly). It offers what the zip writer reads of a blob.
 */
function zerosBlob(size) {
  const chunk = new Uint8Array(1024 ** 2);
  const stream = () => {
    let left = size;
    let pulls = 0;
    return new ReadableStream({
      async pull(controller) {
        if (left === 0) return controller.close();
        // A file's stream waits for the disk now and then; this one would never let timers run.
        if (++pulls % 64 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
        const length = Math.min(left, chunk.length);
        left -= length;
        controller.enqueue(length === chunk.length ? chunk : chunk.subarray(0, length));
      },
    });
  };
  return Object.create(Blob.prototype, { size: { value: size }, stream: { value: stream } });
}

const unzipTest = (path) => execFileSync("unzip", ["-tq", path], { encoding: "utf8", maxBuffer: 1 << 26 });
const text = (value) => new Blob([value]);

describe("storedZipParts", () => {
  it("writes a zip that outside readers and the page's own reader accept, names and folders kept", { timeout: 60_000 }, async () => {
    const members = [
      { name: "Album/01 Track.flac", blob: text("first track") },
      { name: "Album/Björk – Jóga.m4a", blob: text("second track") },
      { name: "Album/cover.jpg", blob: new Blob([new Uint8Array(70_000).map((_, i) => (i * 7) & 0xff)]) },
      { name: "empty.txt", blob: new Blob([]) },
    ];
    const path = join(folder, "small.zip");
    const parts = await storedZipParts(members, new Date(2024, 4, 6, 12, 30, 10));
    await writeZip(parts, path);
    const read = pythonRead(path, ["Album/Björk – Jóga.m4a"]);
    expect(read.bad).toBeNull();
    expect(read.entries).toEqual(members.map((member) => [member.name, member.blob.size]));
    expect(read.texts).toEqual(["second track"]);
    expect(unzipTest(path)).toMatch(/No errors detected/);

    const listed = await listZipEntries(await openAsBlob(path), 10);
    expect(Array.isArray(listed) && listed.map((entry) => [entry.name, entry.method, entry.size])).toEqual(
      members.map((member) => [member.name, 0, member.blob.size]),
    );
    // The members' data is the members' own blobs, not copies.
    expect(parts.filter((part) => part instanceof Blob)).toEqual(members.map((member) => member.blob));
  });

  it("holds more than 65,535 entries through the ZIP64 end records", async () => {
    const count = 70_000;
    const members = Array.from({ length: count }, (_, n) => ({ name: `Disc/${n}.mp3`, blob: text(String(n)) }));
    const path = join(folder, "many.zip");
    await writeZip(await storedZipParts(members), path);
    const read = pythonRead(path, ["Disc/69999.mp3"], false);
    expect(read.count).toBe(count);
    expect(read.texts).toEqual(["69999"]);
    expect(unzipTest(path)).toMatch(/No errors detected/);
    const listed = await listZipEntries(await openAsBlob(path), count);
    expect(Array.isArray(listed) && listed.length).toBe(count);
  }, 300_000);

  it("holds an entry past 4 GiB, and one whose header starts past 4 GiB, with its ZIP64 fields", async () => {
    const bigSize = 4 * 1024 ** 3 + 1024 ** 2;
    const zeros = zerosBlob(bigSize);
    const members = [
      { name: "before.txt", blob: text("before") },
      { name: "Big/zeros.wav", blob: zeros },
      { name: "after.txt", blob: text("after the big one") },
    ];
    const path = join(folder, "big.zip");
    await writeZip(await storedZipParts(members), path, new Set([zeros]));
    const read = pythonRead(path, ["after.txt"], false);
    expect(read.entries).toEqual([["before.txt", 6], ["Big/zeros.wav", bigSize], ["after.txt", 17]]);
    expect(read.texts).toEqual(["after the big one"]);
    // unzip reads the whole entry back and checks its CRC against the one written.
    expect(unzipTest(path)).toMatch(/No errors detected/);
  }, 900_000);
});
