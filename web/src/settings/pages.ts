// The settings pages: which are listed for whom, which may open, and where the list page's old
// section anchors lead now.

export type SettingsPageId =
  | "account"
  | "preferences"
  | "devices"
  | "connections"
  | "household"
  | "data"
  | "computer"
  | "updates"
  | "help";

/** What the pages decide on: online storage (a Kestle) and an own server standing in for the service. */
export interface PageFacts {
  storage: boolean;
  own: boolean;
}

export interface SettingsPageEntry {
  id: SettingsPageId;
  title: string;
  to: string;
  listed: (facts: PageFacts) => boolean;
}

const always = () => true;
const noOwnServer = (facts: PageFacts) => !facts.own;
const kestleOnly = (facts: PageFacts) => facts.storage && !facts.own;

export const settingsPages: readonly SettingsPageEntry[] = [
  { id: "account", title: "Account", to: "/settings/account", listed: always },
  { id: "preferences", title: "Preferences", to: "/settings/preferences", listed: always },
  { id: "devices", title: "Apps & devices", to: "/settings/devices", listed: noOwnServer },
  { id: "connections", title: "Connections", to: "/settings/connections", listed: kestleOnly },
  { id: "household", title: "Household", to: "/settings/household", listed: kestleOnly },
  { id: "data", title: "Your data", to: "/settings/data", listed: kestleOnly },
  { id: "computer", title: "This computer", to: "/settings/computer", listed: kestleOnly },
  { id: "updates", title: "Updates", to: "/updates", listed: always },
  { id: "help", title: "Help", to: "/settings/help", listed: noOwnServer },
];

export function listedPages(facts: PageFacts): SettingsPageEntry[] {
  return settingsPages.filter((page) => page.listed(facts));
}

/**
 * Whether /settings/{page} opens. The pages of a Kestle need one, and never open while an own
 * server stands in for the service (its account record claims storage, but nothing here is its).
 */
export function subpageOpens(page: string | undefined, facts: PageFacts): page is SettingsPageId {
  switch (page) {
    case "account":
    case "preferences":
    case "devices":
    case "help":
      return true;
    case "connections":
    case "household":
    case "data":
    case "computer":
      return kestleOnly(facts);
    default:
      return false;
  }
}

const OLD_ANCHORS: Record<string, string> = {
  household: "/settings/household",
  folders: "/settings/computer",
  offline: "/settings/computer",
  devices: "/settings/devices",
  assistants: "/settings/connections",
  scrobbling: "/settings/connections",
};

/** Where an old anchor of the list page ("#scrobbling") leads now, or null. */
export function oldAnchorTarget(hash: string): string | null {
  return OLD_ANCHORS[hash.replace(/^#/, "")] ?? null;
}

/** The smallest window width at which the list sits beside the page and /settings opens Account. */
export const WIDE_WINDOW = 768;

/** A wide window opens /settings straight onto Account for a user with a Kestle, unless an anchor or query is given. */
export function landsOnAccount(width: number, facts: PageFacts, hash: string, search: string): boolean {
  return width >= WIDE_WINDOW && facts.storage && hash === "" && search === "";
}
