// The household module: what a member shares in words, the dates the household screens show, and
// the one-year wait after leaving. Whose music the library views show is library/library_from.tsx.

export const WAIT_AFTER_LEAVING_MS = 31_536_000_000;
export const MAX_SHARED_PLAYLISTS = 50;

export interface SharedPlaylist {
  id: string;
  name: string;
}

export interface Member {
  id: string;
  name: string | null;
  email: string;
  isOwner: boolean;
  isYou: boolean;
  share: "none" | "library" | "playlists";
  playlists: SharedPlaylist[];
}

export function shareSummary(member: Pick<Member, "share" | "playlists">): string {
  if (member.share === "library") return "Whole library";
  const names = (member.playlists ?? []).map((playlist) => playlist.name);
  if (member.share === "none" || names.length === 0) return "Nothing";
  if (names.length <= 3) return names.join(", ");
  const rest = names.length - 2;
  return `${names.slice(0, 2).join(", ")} and ${rest} more playlist${rest === 1 ? "" : "s"}`;
}

/** "December 7, 2026", in UTC. */
export function householdDate(value: string | number | Date): string {
  const date = new Date(value);
  return Number.isNaN(date.getTime())
    ? ""
    : date.toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric", timeZone: "UTC" });
}

/** The day the wait after leaving now would end. */
export const waitEndsOn = (now = Date.now()) => householdDate(now + WAIT_AFTER_LEAVING_MS);
