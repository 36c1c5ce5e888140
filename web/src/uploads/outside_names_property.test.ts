// The names an upload is read from come from the person's disk or from inside a zip anyone made:
// any name gives tags or a clean relative path, never a throw, and quickly however it is built.
import { strToU8, zipSync } from "fflate";
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { checkProperty, PROPERTY_RUNS, PROPERTY_SEED, PROPERTY_TIMEOUT_MS, readsOrRefuses, textOf } from "../testing/outside_input";
import { tagsFromUploadPath } from "./path_tags";
import { cleanZipPath, scanZip, ZipError, zipFolderName } from "./zip_scan";

const pathPieces = ["/", "\\", " - ", " – ", "-", ".", "..", "01", "1-07", "(1999)", "[1999]", "1999 - ", "CD2", "Disc 1", ".flac", ".mp3", " ", "_", ")", "C:"];
const anyPath = fc.oneof(textOf(pathPieces), fc.string({ unit: "grapheme", maxLength: 100 }));

describe("names from outside", () => {
  it("tagsFromUploadPath answers tags with a text title and whole numbers for any path", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    checkProperty(anyPath, (path) => {
      const tags = readsOrRefuses(() => tagsFromUploadPath(path))!;
      expect(typeof tags.title).toBe("string");
      for (const n of [tags.year, tags.discNo, tags.trackNo]) if (n !== undefined) expect(Number.isInteger(n)).toBe(true);
    });
  });

  it("a zip entry's name becomes a relative path that climbs nowhere, and its folder name is never empty", { timeout: PROPERTY_TIMEOUT_MS }, () => {
    checkProperty(anyPath, (name) => {
      const clean = readsOrRefuses(() => cleanZipPath(name))!;
      const segments = clean === "" ? [] : clean.split("/");
      expect(clean.startsWith("/")).toBe(false);
      for (const segment of segments) expect(["", ".", ".."]).not.toContain(segment);
      // eslint-disable-next-line no-control-regex
      expect(clean).not.toMatch(/[\u0000-\u001f\u007f\\]/);
      expect(readsOrRefuses(() => zipFolderName(name))).not.toBe("");
    });
  });

  it("a zip with any of its bytes changed is scanned or refused as a zip, never failing otherwise", { timeout: PROPERTY_TIMEOUT_MS }, async () => {
    const zip = zipSync({ "Band/Album/01 One.flac": strToU8("fLaC" + "x".repeat(200)), "Band/Album/cover.jpg": new Uint8Array(50),
      "../up/02 Two.mp3": strToU8("ID3" + "y".repeat(100)) }, { level: 0 });
    const changes = fc.array(fc.tuple(fc.nat({ max: zip.length - 1 }), fc.integer({ min: 0, max: 255 })), { minLength: 1, maxLength: 6 });
    const cut = fc.option(fc.nat({ max: zip.length }), { nil: undefined });
    await fc.assert(fc.asyncProperty(changes, cut, async (changed, length) => {
      const bytes = zip.slice(0, length ?? zip.length);
      for (const [at, value] of changed) if (at < bytes.length) bytes[at] = value;
      const file = new File([bytes as BlobPart], "Changed.zip");
      const scan = await scanZip(file).catch((error: unknown) => {
        if (!(error instanceof ZipError)) throw error;
        return null;
      });
      for (const album of scan?.albums ?? []) for (const entry of album.files) expect(entry.path.split("/")).not.toContain("..");
    }), { seed: PROPERTY_SEED, numRuns: PROPERTY_RUNS });
  });
});
