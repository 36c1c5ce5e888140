// The administration page's rules: the periods, the account list's sort keys and filters, the
// stored choices, relative days, and the texts of the batch actions' outcomes.
import { countLabel, formatDate } from "../services/format";
import { storage, type KeyValueStore } from "../services/storage";

export const DAY_MS = 86_400_000;

export const periods = [
  { days: 7, button: "7 days", label: "in 7 days", before: "the 7 days before" },
  { days: 28, button: "28 days", label: "in 28 days", before: "the 28 days before" },
  { days: 90, button: "90 days", label: "in 90 days", before: "the 90 days before" },
  { days: 365, button: "12 months", label: "in 12 months", before: "the year before" },
] as const;

export type SortKey = "joined" | "active" | "songs" | "plays" | "storage";
export type Direction = "most" | "least";

export interface AccountStats {
  lastActiveAt: string | null;
  activeDays: number;
  songs: number;
  albums: number;
  plays: number;
  plays7d: number;
  playsByDay: number[];
  [name: string]: unknown;
}

export interface Account {
  id: string;
  email: string;
  username: string;
  createdAt: string;
  createdVia: string;
  isAdmin: boolean;
  testAccount: boolean;
  looksLikeTest: boolean;
  leftOut: boolean;
  kestle: boolean;
  onWaitlist: boolean;
  emailConfirmed: boolean;
  usedBytes: number;
  quotaBytes: number;
  hasAppPassword: boolean;
  stats: AccountStats;
}

const time = (value: string | null | undefined) => {
  const parsed = value ? Date.parse(value) : NaN;
  return Number.isNaN(parsed) ? 0 : parsed;
};
const sum = (values: number[] | undefined) => (values ?? []).reduce((total, value) => total + value, 0);

export const sortKeys: { key: SortKey; name: string; most: string; least: string; value: (account: Account) => number }[] = [
  { key: "joined", name: "Joined", most: "newest first", least: "oldest first", value: (account) => time(account.createdAt) },
  { key: "active", name: "Last active", most: "most recent first", least: "least recent first", value: (account) => time(account.stats.lastActiveAt) + account.stats.activeDays },
  { key: "songs", name: "Songs", most: "most first", least: "fewest first", value: (account) => account.stats.songs },
  {
    key: "plays",
    name: "Plays, 28 days",
    most: "most first",
    least: "fewest first",
    value: (account) => sum(account.stats.playsByDay) * 1e12 + account.stats.plays7d * 1e6 + account.stats.plays,
  },
  { key: "storage", name: "Storage", most: "most first", least: "least first", value: (account) => account.usedBytes },
];

export function sortAccounts(accounts: readonly Account[], key: SortKey, direction: Direction): Account[] {
  const value = (sortKeys.find((entry) => entry.key === key) ?? sortKeys[1]).value;
  const sign = direction === "most" ? -1 : 1;
  return [...accounts].sort((a, b) => sign * (value(a) - value(b)));
}

const RANGE_KEY = "sonvella.admin.range";
const SORT_KEY = "sonvella.admin.sort";

/** The stored period; 28 when missing or not one of the four. */
export function storedRange(store: KeyValueStore = storage): number {
  const days = Number(store.get(RANGE_KEY));
  return periods.some((period) => period.days === days) ? days : 28;
}
export const storeRange = (days: number, store: KeyValueStore = storage) => store.set(RANGE_KEY, String(days));

/** The stored sort; last active, most recent first, when missing or unknown. */
export function storedSort(store: KeyValueStore = storage): { key: SortKey; direction: Direction } {
  const [key, direction] = (store.get(SORT_KEY) ?? "").split(":");
  if (!sortKeys.some((entry) => entry.key === key) || (direction !== "most" && direction !== "least")) return { key: "active", direction: "most" };
  return { key: key as SortKey, direction };
}
export const storeSort = (key: SortKey, direction: Direction, store: KeyValueStore = storage) => store.set(SORT_KEY, `${key}:${direction}`);

/** "never", "today", "yesterday", "{n} days ago", "{n} weeks ago", or the date. */
export function relativeDay(value: string | null | undefined, now = Date.now()): string {
  if (!value || Number.isNaN(Date.parse(value))) return "never";
  const days = Math.floor((now - Date.parse(value)) / DAY_MS);
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  if (days < 14) return `${days} days ago`;
  if (days < 60) return `${Math.floor(days / 7)} weeks ago`;
  return formatDate(value);
}

const PLATFORMS: Record<string, string> = { web: "Web", ios: "iPhone", android: "Android", macos: "Mac", windows: "Windows", watchos: "Watch", tvos: "Apple TV" };
export const platformLabel = (platform: string) => PLATFORMS[platform] ?? platform;

interface AccountHousehold {
  role: "owner" | "member";
  members: number;
  share: "none" | "library" | "playlists";
}

const householdOf = (account: Account) => (account.stats.household ?? null) as AccountHousehold | null;
const platformsOf = (account: Account) => ((account.stats.apps as string[] | undefined) ?? []).map(platformLabel);
const numberOf = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The line under an account's e-mail: its user name, the platforms signed in and its household. */
export function accountLine(account: Account): string {
  const household = householdOf(account);
  let inHousehold: string | null = null;
  if (household?.role === "member") inHousehold = `In a household of ${household.members}`;
  else if (household) inHousehold = household.members > 1 ? `Household of ${household.members}` : "Started a household";
  return [account.username, ...platformsOf(account), ...(inHousehold ? [inHousehold] : [])].join(" · ");
}

const SHARES = { none: "shares nothing", library: "shares the whole library", playlists: "shares playlists" } as const;

/** The account's "Details and actions" list, as [term, description] pairs in the order shown. */
export function accountDetails(account: Account, now = Date.now()): [string, string][] {
  const { stats } = account;
  const playlists = numberOf(stats.playlists);
  const household = householdOf(account);
  const platforms = platformsOf(account);
  const players = (stats.players as string[] | undefined) ?? [];
  const invitesSent = numberOf(stats.invitesSent);
  return [
    ["Joined", formatDate(account.createdAt)],
    ["Plays", `${numberOf(stats.plays).toLocaleString("en-US")} in all${playlists > 0 ? `, ${countLabel(playlists, "playlist")}` : ""}`],
    ["Last added", relativeDay(stats.lastAddedAt as string | null, now)],
    ["Last played", relativeDay(stats.lastPlayedAt as string | null, now)],
    ["Favorites", numberOf(stats.favorites).toLocaleString("en-US")],
    ["Uses", platforms.length > 0 ? platforms.join(", ") : "Nothing signed in now"],
    ["Plays from", players.length > 0 ? players.join(", ") : "none"],
    ["Other apps", account.hasAppPassword ? "Has an app password" : "No app password"],
    [
      "Household",
      household
        ? `${household.role === "owner" ? "Owner" : "Member"}, ${countLabel(household.members, "person", "people")}, ${SHARES[household.share] ?? SHARES.none}`
        : "None",
    ],
    ["Household invites", invitesSent > 0 ? `${invitesSent} sent, ${numberOf(stats.invitesAccepted)} joined` : "none sent"],
    ["Kestle page", stats.kestlePage ? "On" : "Off"],
  ];
}

export type Which = "counted" | "leftOut" | "all";

export const isCounted = (account: Account) => !account.isAdmin && !account.leftOut && !account.testAccount;

export function filterAccounts(accounts: readonly Account[], which: Which, search: string): Account[] {
  const text = search.trim().toLowerCase();
  return accounts.filter(
    (account) =>
      (which === "all" || (which === "counted") === isCounted(account)) &&
      (text === "" || account.email.toLowerCase().includes(text) || account.username.toLowerCase().includes(text)),
  );
}

/** What marking several accounts as test accounts did, when it stopped part-way or not. */
export function markedText(marked: number, total: number, failure: string | null): string {
  if (failure === null) return `Marked ${countLabel(marked, "test account")}`;
  return `Marked ${marked} of ${countLabel(total, "test account")}. ${failure}`;
}

export function deletedText(deleted: number, failed: { email?: string | null; id: string; error: string }[]): string {
  if (failed.length === 0) return `Deleted ${countLabel(deleted, "test account")}`;
  return `Deleted ${countLabel(deleted, "account")}. Not deleted: ${failed.map((entry) => `${entry.email || entry.id} (${entry.error})`).join(", ")}`;
}

/** The address to sign up with an invite: the service's own address, never this program's loopback origin. */
export function signUpLink(server: string, code: string): string {
  return `${server.replace(/\/+$/, "")}/signup?invite=${encodeURIComponent(code)}`;
}

/** The comparison with the period before: none without a previous value. */
export function comparison(total: number, previous: number | null | undefined, before: string): { arrow: "up" | "down" | null; text: string } | null {
  if (previous === null || previous === undefined) return null;
  if (total === previous) return { arrow: null, text: `Same as ${before}` };
  const percent = previous === 0 ? 100 : Math.round((Math.abs(total - previous) / previous) * 100);
  return { arrow: total > previous ? "up" : "down", text: `${percent}% on ${before}` };
}
