// The converter's zip reader: the uploads' bounded reader, so an entry is unpacked only when its
// item's turn comes and one that inflates past its declared size fails on its own.
import { listZipEntries, readZipEntry, type ZipEntryRecord } from "../uploads/zip_entries";
import type { ZipAccess } from "./inputs";

const MOST_ENTRIES = 100_000;

export function pageZipAccess(): ZipAccess {
  const listings = new WeakMap<Blob, Map<string, ZipEntryRecord>>();
  return {
    async list(zip) {
      const entries = await listZipEntries(zip, MOST_ENTRIES);
      if (!Array.isArray(entries)) throw new Error(`The zip holds ${entries.count} files, too many to list.`);
      listings.set(zip, new Map(entries.map((entry) => [entry.name, entry])));
      return entries.map((entry) => ({ filename: entry.name, directory: entry.folder, size: entry.size }));
    },
    async read(zip, filename) {
      const entry = listings.get(zip)?.get(filename);
      if (!entry) throw new Error("No such entry");
      return readZipEntry(zip, entry);
    },
  };
}
