// The dated list of what changed in the program and the service, newest first.

export interface WhatsNewEntry {
  id: number;
  date: string;
  version?: string;
  /** The change concerns the desktop program. */
  desktopOnly?: boolean;
  /** Only for users with a Kestle. */
  kestle?: boolean;
  title: string;
  lines: string[];
}

export const whatsNewEntries: readonly WhatsNewEntry[] = [
  { id: 40, date: "2026-12-07", title: "Find an album with your phone’s camera", lines: ["Point the phone app at a CD case and Sonvella finds the album, in your library or in Discover."] },
  { id: 39, date: "2026-12-07", version: "0.4.74", kestle: true, title: "More on Home", lines: ["Home shows what you played lately, albums picked from your Kestle and new music to find.", "Hide any row in Settings > Preferences."] },
  { id: 38, date: "2026-12-07", version: "0.4.73", kestle: true, title: "Replace a song’s file, or delete a song", lines: ["Swap a song for a better copy without losing its plays, or delete one song from an album."] },
  { id: 37, date: "2026-12-05", version: "0.4.71", kestle: true, title: "Send your past plays out", lines: ["Plays Sonvella counted before you connected Last.fm or ListenBrainz can go there too."] },
  { id: 36, date: "2026-12-05", version: "0.4.69", kestle: true, title: "Bring in your past plays", lines: ["Import your history from Last.fm or ListenBrainz, so play counts start with everything you played."] },
  { id: 35, date: "2026-12-05", version: "0.4.69", kestle: true, title: "Scrobble to Last.fm", lines: ["Connect Last.fm in Settings > Connections and every play counts there, from every app."] },
  { id: 34, date: "2026-12-05", kestle: true, title: "See what each match changed", lines: ["After a MusicBrainz match, the album shows what changed and lets you undo it."] },
  { id: 33, date: "2026-12-05", version: "0.4.68", kestle: true, title: "Scrobble to ListenBrainz", lines: ["Paste your ListenBrainz token in Settings > Connections and your plays go there."] },
  { id: 32, date: "2026-12-04", version: "0.4.66", kestle: true, title: "The album wall", lines: ["Browse your albums as a wall of CD cases, and open one to see its disc and booklet.", "Turn it on in Settings > Preferences."] },
  { id: 31, date: "2026-12-04", kestle: true, title: "Share an album from your Kestle page", lines: ["Each album on your public page has a link of its own to share."] },
  { id: 29, date: "2026-12-02", version: "0.4.65", title: "More to edit before you upload", lines: ["Fix titles, artists, years and covers on the Upload page before anything goes up."] },
  { id: 28, date: "2026-12-01", version: "0.4.64", desktopOnly: true, title: "24-bit WAVs play to the end", lines: ["Long 24-bit WAV files no longer stop early."] },
  { id: 27, date: "2026-11-30", version: "0.4.63", title: "iTunes links open in your browser", lines: ["Store links open in the browser instead of trying to start another program."] },
  { id: 26, date: "2026-11-29", version: "0.4.62", desktopOnly: true, title: "Discover, and a tidier Upload page", lines: ["Discover is in the program now, and the Upload page puts what needs you first."] },
  { id: 25, date: "2026-11-27", version: "0.4.61", desktopOnly: true, title: "Steadier CD rips", lines: ["A ripped album shows once in your library while it goes up to your Kestle.", "When the drive can't read part of a CD, the Rip page says so, and the rip moves on after 2 minutes.", "Stop says when it's waiting on the drive, and how to stop right away."] },
  { id: 24, date: "2026-11-22", version: "0.4.60", title: "Refined app icons", lines: ["Sharper icons in the dock, the taskbar and the window."] },
  { id: 23, date: "2026-11-22", kestle: true, title: "Your listening stats", lines: ["See what you played most this week, this month and this year."] },
  { id: 22, date: "2026-11-22", version: "0.4.59", desktopOnly: true, title: "Delete an album from one place", lines: ["Delete an album from this computer, your Kestle or both, after a preview of what goes."] },
  { id: 21, date: "2026-11-19", version: "0.4.58", title: "Bigger covers on big screens", lines: ["Album covers grow with the window."] },
  { id: 20, date: "2026-11-18", version: "0.4.57", title: "Right-click menus", lines: ["Right-click an album, a song or a playlist for everything you can do with it."] },
  { id: 19, date: "2026-11-17", version: "0.4.56", title: "Lyrics that move with the song", lines: ["Timed lyrics follow the music, and you can fix their timing yourself."] },
  { id: 18, date: "2026-11-17", version: "0.4.53", title: "Covers for ripped CDs", lines: ["A ripped CD gets its cover from the Cover Art Archive."] },
  { id: 17, date: "2026-11-16", version: "0.4.52", title: "A new look for the player", lines: ["The player bar shows more of the song, and the full player fills the window."] },
  { id: 16, date: "2026-11-15", kestle: true, title: "Your Kestle page", lines: ["A public wall of your album covers, to share with anyone. Turn it on in Settings > Account."] },
  { id: 15, date: "2026-11-15", version: "0.4.51", title: "News from artists you follow", lines: ["Follow an artist and their new releases show on Discover."] },
  { id: 14, date: "2026-11-15", title: "Better radio", lines: ["Radio picks songs closer to the one you started from."] },
  { id: 13, date: "2026-11-14", title: "What's new, in the app", lines: ["When Sonvella updates, a short note says what changed.", "Every update is listed in Settings > Updates, where you can turn the note off."] },
  { id: 11, date: "2026-11-13", title: "Discover follows what you play", lines: ["Discover suggests albums from the artists you play most."] },
  { id: 10, date: "2026-11-13", version: "0.4.43", title: "Tools in a new order", lines: ["Clean up, Upload and Sync sit together in the sidebar."] },
  { id: 9, date: "2026-11-13", version: "0.4.41", kestle: true, title: "Edit many, with more tags", lines: ["Change the artist, year or genre of many albums at once."] },
  { id: 8, date: "2026-11-13", version: "0.4.42", kestle: true, title: "Clean up", lines: ["Find albums missing covers, years or genres, and fix them in one place."] },
  { id: 7, date: "2026-11-12", version: "0.4.37", desktopOnly: true, kestle: true, title: "Downloads go into your music folder", lines: ["Albums you download from your Kestle land in your music folder, as their original files."] },
  { id: 6, date: "2026-11-12", kestle: true, title: "Play your music in Claude and ChatGPT", lines: ["Connect an assistant in Settings > Connections and ask it to play, search or fix your library."] },
  { id: 5, date: "2026-11-12", version: "0.4.39", title: "A shorter sign-up", lines: ["Making an account takes one step fewer."] },
  { id: 4, date: "2026-11-11", title: "Help and contact support", lines: ["Help articles and a contact form are in Settings > Help."] },
  { id: 3, date: "2026-11-11", version: "0.4.36", title: "Convert files for everyone", lines: ["Convert audio files on this computer to FLAC, AAC or MP3."] },
  { id: 2, date: "2026-11-10", version: "0.4.34", desktopOnly: true, title: "Use your own server", lines: ["Sign in to your own Navidrome, other Subsonic or Jellyfin server and play from it."] },
  { id: 1, date: "2026-11-08", version: "0.4.30", kestle: true, title: "Start radio", lines: ["Start a radio from any song, album or artist."] },
];

export const newestEntryId = (entries: readonly WhatsNewEntry[] = whatsNewEntries) => entries[0]?.id ?? 0;

/**
 * Which entries count: with an own server only those not meant for Kestle users; otherwise, once
 * the service's status is known, Kestle entries only for a user with a Kestle. Null while unknown.
 */
export function entryFilter(own: boolean, statusKnown: boolean, hasKestle: boolean): ((entry: WhatsNewEntry) => boolean) | null {
  if (own) return (entry) => !entry.kestle;
  if (!statusKnown) return null;
  return (entry) => !entry.kestle || hasKestle;
}

/** "December 7, 2026", read in UTC. */
export function entryDate(day: string): string {
  const date = new Date(`${day}T00:00:00Z`);
  return Number.isNaN(date.getTime())
    ? ""
    : date.toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric", timeZone: "UTC" });
}
