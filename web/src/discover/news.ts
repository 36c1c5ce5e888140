// The wishlist's views and the following news feed as plain data: which albums each view lists,
// the headings and entries of the feed, its time words, and video titles without the artist.
import { dayLabel, localDate } from "../services/format";
import type { DiscoverAlbum } from "./discover";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface ListedAlbum extends DiscoverAlbum {
  addedAt?: string;
}

export type { WishlistShow } from "../app/library_views";
import type { WishlistShow } from "../app/library_views";

/**
 * "want": the wishlist; "got": the owned albums; "all": wishlist albums that aren't owned, then
 * the owned ones (marked), each part newest first.
 */
export function wishlistAlbums(show: WishlistShow, wishlist: readonly ListedAlbum[], owned: readonly ListedAlbum[]) {
  const newest = (list: readonly ListedAlbum[]) => [...list].sort((a, b) => String(b.addedAt ?? "").localeCompare(String(a.addedAt ?? "")));
  if (show === "want") return newest(wishlist).map((album) => ({ album, owned: false }));
  if (show === "got") return newest(owned).map((album) => ({ album, owned: true }));
  const ownedIds = new Set(owned.map((album) => album.mbid));
  return [
    ...newest(wishlist.filter((album) => !ownedIds.has(album.mbid))).map((album) => ({ album, owned: false })),
    ...newest(owned).map((album) => ({ album, owned: true })),
  ];
}

const DAY_MS = 86_400_000;
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

/** A date of the feed as local midnight; a year or year-month date at its start. */
function dayOf(date: string): Date | null {
  const match = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?/.exec(date);
  if (!match) return null;
  return new Date(Number(match[1]), match[2] ? Number(match[2]) - 1 : 0, match[3] ? Number(match[3]) : 1);
}

const isFullDate = (date: string) => /^\d{4}-\d{2}-\d{2}/.test(date);
const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
const daysBetween = (from: Date, to: Date) => Math.round((startOfDay(to).getTime() - startOfDay(from).getTime()) / DAY_MS);

/** The date an item is filed under: the release date, or the video's publishing day in local time. */
export function itemDate(item: Answer): string {
  if (item.kind === "video" && item.video?.published) {
    const published = new Date(item.video.published);
    if (!Number.isNaN(published.getTime())) {
      const pad = (n: number) => String(n).padStart(2, "0");
      return `${published.getFullYear()}-${pad(published.getMonth() + 1)}-${pad(published.getDate())}`;
    }
  }
  return String(item.date ?? "");
}

/** "This week", "Last week", "2019" for a year alone, "March", or "March 2024" in another year. */
export function newsHeading(date: string, today: Date = new Date()): string {
  const day = dayOf(date);
  if (!day) return "";
  if (/^\d{4}$/.test(date)) return date;
  if (isFullDate(date)) {
    const ago = daysBetween(day, today);
    if (ago < 7) return "This week";
    if (ago < 14) return "Last week";
  }
  const month = MONTHS[day.getMonth()];
  return day.getFullYear() === today.getFullYear() ? month : `${month} ${day.getFullYear()}`;
}

/**
 * "Today", "Yesterday", "3 days ago", "1 week ago", "3 weeks ago", else the day as the play history
 * names it: "Apr 2", with the year only when it is not this year's.
 */
export function newsTime(date: string, today: Date = new Date()): string {
  const day = dayOf(date);
  if (!day) return "";
  if (!isFullDate(date)) return newsDate(date);
  const ago = daysBetween(day, today);
  if (ago <= 0) return "Today";
  if (ago === 1) return "Yesterday";
  if (ago < 7) return `${ago} days ago`;
  if (ago < 28) return `${Math.floor(ago / 7)} ${ago < 14 ? "week" : "weeks"} ago`;
  return dayLabel(date.slice(0, 10), localDate(today));
}

/** A feed date in words: "Mar 5, 2027", "March 2027" without a day, or the year alone. */
export function newsDate(date: string): string {
  const day = dayOf(date);
  if (!day) return date;
  if (/^\d{4}$/.test(date)) return date;
  if (!isFullDate(date)) return `${MONTHS[day.getMonth()]} ${day.getFullYear()}`;
  return `${MONTHS[day.getMonth()].slice(0, 3)} ${day.getDate()}, ${day.getFullYear()}`;
}

/** "Out tomorrow", "In 5 days", "In 3 weeks", "In 4 months", or "Out March 2027" without a day. */
export function comingSoonText(date: string, today: Date = new Date()): string {
  const day = dayOf(date);
  if (!day) return "";
  if (!isFullDate(date)) return `Out ${newsDate(date)}`;
  const days = daysBetween(today, day);
  if (days <= 1) return "Out tomorrow";
  if (days < 14) return `In ${days} days`;
  if (days < 63) return `In ${Math.round(days / 7)} weeks`;
  return `In ${Math.round(days / 30.4)} months`;
}

/** The title without a leading artist name and "-", "–", ":" or "|", unless nothing would remain. */
export function videoTitle(title: string, artist: string): string {
  const lower = title.toLowerCase();
  if (!artist || !lower.startsWith(artist.toLowerCase())) return title;
  const rest = /^\s*[-–:|]\s*(.*)$/s.exec(title.slice(artist.length));
  return rest && rest[1].trim() ? rest[1].trim() : title;
}

const TYPE_ORDER = (type: string | undefined) => (type === "Album" ? 0 : type === "EP" ? 1 : 2);

export interface NewsEntry {
  kind: "release" | "video";
  artist: { mbid: string; name: string };
  date: string;
  upcoming: boolean;
  items: Answer[]; // releases: the main release first
}

export interface NewsGroup {
  heading: string;
  entries: NewsEntry[];
}

/**
 * Consecutive items under one heading form a group; inside it the videos of one artist on one
 * date are one entry, and so are the releases of one artist on one date, the main release (albums,
 * then EPs, then the rest) first.
 */
export function groupNews(items: readonly Answer[], today: Date = new Date()): NewsGroup[] {
  const groups: NewsGroup[] = [];
  for (const item of items) {
    const date = itemDate(item);
    const heading = newsHeading(date, today);
    let group = groups[groups.length - 1];
    if (!group || group.heading !== heading) groups.push((group = { heading, entries: [] }));
    const kind = item.kind === "video" ? "video" : "release";
    const entry = group.entries.find((e) => e.kind === kind && e.artist?.mbid === item.artist?.mbid && e.date === date);
    if (entry) entry.items.push(item);
    else group.entries.push({ kind, artist: item.artist, date, upcoming: item.kind === "upcoming", items: [item] });
  }
  for (const group of groups)
    for (const entry of group.entries)
      if (entry.kind === "release") entry.items.sort((a, b) => TYPE_ORDER(a.album?.type) - TYPE_ORDER(b.album?.type));
  return groups;
}

/** "released a new album", "announced a new EP", "released 3 new releases". */
export function releaseVerb(entry: NewsEntry): string {
  const verb = entry.upcoming ? "announced" : "released";
  if (entry.items.length > 1) return `${verb} ${entry.items.length} new releases`;
  const type = String(entry.items[0]?.album?.type ?? "release");
  return `${verb} a new ${type.startsWith("EP") ? type : type.toLowerCase()}`;
}

/** The news window in months: 182 days / 30.4, rounded. */
export const NEWS_MONTHS = Math.round(182 / 30.4);
