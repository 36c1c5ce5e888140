// An album's scanned artwork as the stage shows it: the booklet answer (shared per address, asked
// again while the service is still gathering it), its pieces for the strip, and the scans the case
// itself uses (disc, tray, the inside of the lid).
import { get } from "../api/client";

export interface Scan {
  id: string;
  type: string;
  url: string;
}

export interface Edition {
  release?: string | null;
  format?: string | null;
  year?: number | string | null;
  country?: string | null;
}

export interface Booklet {
  scans: Scan[];
  edition?: Edition | null;
  /** The service is still gathering the artwork. */
  busy?: boolean;
}

export const bookletAddress = (albumId: string) => `/api/library/albums/${encodeURIComponent(albumId)}/artwork`;

const shared = new Map<string, Promise<Booklet | null>>();

const asBooklet = (value: unknown): Booklet | null => {
  if (!value || typeof value !== "object") return null;
  const answer = value as Partial<Booklet>;
  return { scans: Array.isArray(answer.scans) ? answer.scans : [], edition: answer.edition ?? null, busy: answer.busy === true };
};

/** One request per address for every caller; none and busy answers are forgotten so the next call asks again. */
export function fetchBooklet(url: string, load: (url: string) => Promise<unknown> = get): Promise<Booklet | null> {
  let pending = shared.get(url);
  if (!pending) {
    pending = load(url).then(asBooklet, () => null).then((booklet) => {
      if (!booklet || booklet.busy) shared.delete(url);
      return booklet;
    });
    shared.set(url, pending);
  }
  return pending;
}

export const BUSY_RETRY_MS = 4000;
const BUSY_RETRIES = 3;

export interface BookletState {
  /** Still waiting for an answer, or busy with asks left. */
  finding: boolean;
  /** The booklet with scans, or null (none, failed, still busy after every ask, or without scans). */
  booklet: Booklet | null;
}

/** Asks for the booklet, again 4000 ms after each busy answer at most 3 more times; answers a stop. */
export function watchBooklet(url: string, onState: (state: BookletState) => void, fetch = fetchBooklet): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const ask = (retriesLeft: number) => {
    void fetch(url).then((booklet) => {
      if (stopped) return;
      if (booklet?.busy && retriesLeft > 0) {
        onState({ finding: true, booklet: null });
        timer = setTimeout(() => ask(retriesLeft - 1), BUSY_RETRY_MS);
        return;
      }
      const usable = booklet && !booklet.busy && booklet.scans.length > 0 ? booklet : null;
      onState({ finding: false, booklet: usable });
    });
  };
  onState({ finding: true, booklet: null });
  ask(BUSY_RETRIES);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

export interface ScanPiece {
  id: string;
  name: string;
  type: string;
  small: string;
  full: string;
}

const isPage = (scan: Scan) => scan.type === "Booklet" || scan.type === "Liner";

const sizedAddress = (url: string, size: number) => `${url}${url.includes("?") ? "&" : "?"}size=${size}`;

/** One piece per scan: "Page {k}" for the k-th booklet or liner page, else Front, Tray, Disc or Back. */
export function scanPieces(scans: readonly Scan[]): ScanPiece[] {
  let page = 0;
  return scans.map((scan) => {
    const name = isPage(scan) ? `Page ${++page}` : scan.type === "Front" ? "Front" : scan.type === "Tray" ? "Tray" : scan.type === "Medium" ? "Disc" : "Back";
    return { id: scan.id, name, type: scan.type, small: sizedAddress(scan.url, 500), full: scan.url };
  });
}

export interface CaseScans {
  disc: Scan | null;
  tray: Scan | null;
  /** The first booklet page and the last one, which stands in when the first is no spread. */
  insideFirst: Scan | null;
  insideLast: Scan | null;
}

/** The scans the case itself shows; the disc's scan only for an edition on CD. */
export function caseScans(booklet: Booklet | null): CaseScans {
  const scans = booklet?.scans ?? [];
  const onCd = /cd/i.test(booklet?.edition?.format ?? "");
  const pages = scans.filter(isPage);
  return {
    disc: onCd ? scans.find((scan) => scan.type === "Medium") ?? null : null,
    tray: scans.find((scan) => scan.type === "Tray") ?? null,
    insideFirst: pages[0] ?? null,
    insideLast: pages.length > 0 ? pages[pages.length - 1] : null,
  };
}

/** The first page unless it is no spread (not wider than 1.3 × its height) and a different last page exists. */
export function insideScan(first: Scan | null, last: Scan | null, firstAspect: number | null): Scan | null {
  if (!first) return null;
  if (firstAspect !== null && firstAspect <= 1.3 && last && last.id !== first.id) return last;
  return first;
}

/** "{format, year, country}, Cover Art Archive ↗" with the known parts. */
export function editionLine(edition: Edition | null | undefined): string | null {
  if (!edition?.release) return null;
  const parts = [edition.format, edition.year, edition.country].filter((part) => part !== null && part !== undefined && String(part) !== "");
  return `${parts.join(", ")}${parts.length ? ", " : ""}Cover Art Archive ↗`;
}
