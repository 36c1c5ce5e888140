// The one-line summaries under each page of the settings list.
import { countLabel } from "../services/format";
import type { ThemeChoice } from "../services/theme";

const THEME_NAMES: Record<ThemeChoice, string> = { system: "System theme", light: "Light theme", dark: "Dark theme" };

export function preferencesSummary(theme: ThemeChoice, quality: string): string {
  return `${THEME_NAMES[theme]} · ${quality === "data-saver" ? "Data saver" : "Original quality"}`;
}

export function devicesSummary(devices: unknown[] | undefined): string | null {
  if (!devices) return null;
  return devices.length === 0 ? "No phones or computers yet" : `${countLabel(devices.length, "device")} signed in`;
}

export const peopleLabel = (n: number) => countLabel(n, "person", "people");

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function householdSummary(state: any): string | null {
  if (state === undefined) return null;
  const household = state?.household;
  if (!household) return "Not in a household";
  const members = Array.isArray(household.members) ? household.members.length : 0;
  return `${peopleLabel(members)} · ${household.isOwner ? "yours" : "joined"}`;
}
