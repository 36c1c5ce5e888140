// Which optional parts the artist page shows: the user's choice, kept by the program for the window
// and every browser, for every artist page at once. A part is on unless "off" is stored under
// "sonvella.artistPage.{part}".
import { useSyncExternalStore } from "react";
import { storage } from "../services/storage";

export type ArtistPagePart = "info" | "videos" | "more" | "related" | "stores";

export const ARTIST_PAGE_PARTS: { part: ArtistPagePart; label: string; detail: string }[] = [
  { part: "info", label: "Artist info", detail: "Their bio from Wikipedia, links, country and years, and photo. Off: your albums' own art." },
  { part: "videos", label: "Videos", detail: "Their newest videos, played on the page." },
  { part: "more", label: "Music you don't have", detail: "Their other albums and EPs, with where to buy them. Off: their page shows only what you own." },
  { part: "related", label: "Related artists", detail: "Bands they were in, members and collaborators." },
  { part: "stores", label: "Where to buy", detail: "Stores that sell their music, on Discover's artist pages." },
];

const key = (part: ArtistPagePart) => `sonvella.artistPage.${part}`;
const listeners = new Set<() => void>();

export function artistPagePart(part: ArtistPagePart): boolean {
  return storage.get(key(part)) !== "off";
}

/** Turning a part on removes its key; every open artist page follows at once. */
export function setArtistPagePart(part: ArtistPagePart, on: boolean): void {
  if (on) storage.remove(key(part));
  else storage.set(key(part), "off");
  listeners.forEach((listener) => listener());
}

export function useArtistPagePart(part: ArtistPagePart): boolean {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => artistPagePart(part),
  );
}
