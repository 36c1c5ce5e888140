// Escape and the player's panels: which panel an Escape leaves open, and whether the player has a
// panel for the next Escape to close. One Escape closes one thing: screens that close on Escape
// themselves (the album stage) leave the key to the player while it has a panel to close, however
// their listeners and the player's happen to be ordered.

export type OpenPanel = "none" | "now" | "lyrics" | "queue" | "eq" | "full";

/**
 * The panel left after an Escape: the lyrics opened from the sheet go back to it, the full player
 * stays while the document itself fills the screen (Escape leaves that first), anything else closes.
 */
export function panelAfterEscape(open: OpenPanel, lyricsFromSheet: boolean, documentFullScreen: boolean): OpenPanel {
  if (open === "full" && documentFullScreen) return open;
  return open === "lyrics" && lyricsFromSheet ? "now" : "none";
}

// The bar's panel as last shown; there is one bar.
let shown: { open: OpenPanel; lyricsFromSheet: boolean } = { open: "none", lyricsFromSheet: false };

/** The bar tells what it shows. */
export function notePlayerPanel(open: OpenPanel, lyricsFromSheet: boolean): void {
  shown = { open, lyricsFromSheet };
}

/** Whether an Escape now closes a panel of the player. */
export function playerTakesEscape(): boolean {
  return panelAfterEscape(shown.open, shown.lyricsFromSheet, document.fullscreenElement !== null) !== shown.open;
}
