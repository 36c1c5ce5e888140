// The light, dark or system theme: stored under "sonvella.theme" and applied as the root element's
// data-theme. The entry page's inline script does the same before the first paint.
import { useSyncExternalStore } from "react";
import { storage } from "./storage";

export type ThemeChoice = "light" | "dark" | "system";

const THEME_KEY = "sonvella.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";
const subscribers = new Set<() => void>();

export function themeChoice(): ThemeChoice {
  const stored = storage.get(THEME_KEY);
  return stored === "light" || stored === "dark" ? stored : "system";
}

// The choice made in this page, so that it applies even when the store can't keep it.
let sessionChoice: ThemeChoice | null = null;

function currentChoice(): ThemeChoice {
  return sessionChoice ?? themeChoice();
}

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** Sets data-theme from the choice and the system setting. */
export function applyTheme(): void {
  const choice = currentChoice();
  const dark = choice === "dark" || (choice === "system" && systemPrefersDark());
  document.documentElement.dataset.theme = dark ? "dark" : "light";
}

/** Stores the choice ("system" removes the key), applies it and tells the subscribers. */
export function setTheme(choice: ThemeChoice): void {
  sessionChoice = choice;
  if (choice === "system") storage.remove(THEME_KEY);
  else storage.set(THEME_KEY, choice);
  applyTheme();
  for (const subscriber of [...subscribers]) subscriber();
}

/**
 * Applies the theme now and whenever the system's light or dark setting changes, or another open
 * page chooses another.
 */
export function followSystemTheme(): void {
  applyTheme();
  storage.subscribe((key) => {
    if (key !== THEME_KEY) return;
    sessionChoice = null;
    applyTheme();
    for (const subscriber of [...subscribers]) subscriber();
  });
  try {
    window.matchMedia(DARK_QUERY).addEventListener("change", applyTheme);
  } catch {
    // Without media queries the theme stays as applied.
  }
}

/** The current choice, for the settings screen. */
export function useTheme(): ThemeChoice {
  return useSyncExternalStore(
    (listener) => {
      subscribers.add(listener);
      return () => subscribers.delete(listener);
    },
    currentChoice,
  );
}
