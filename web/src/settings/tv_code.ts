// The code a TV shows to be signed in: capital letters and digits, eight of them, written with a
// hyphen after the fourth so it is easy to read off the screen.
export const TV_CODE_LENGTH = 8;

/** The code in what was typed or given in the address: its letters and digits, capitalised, at most eight. */
export function normalTvCode(typed: string): string {
  return typed
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "")
    .slice(0, TV_CODE_LENGTH);
}

/** How the code is shown in the field: "ABCD-EFGH", or as far as it goes. */
export function shownTvCode(code: string): string {
  return code.length > 4 ? `${code.slice(0, 4)}-${code.slice(4)}` : code;
}

export const tvCodeComplete = (code: string) => code.length === TV_CODE_LENGTH;
