// The help articles on the maker's web site, and what the contact form says about the sender's
// browser and system.

export interface HelpArticle {
  slug: string;
  title: string;
  section: string;
  description: string;
}

export const helpArticles: readonly HelpArticle[] = [
  { slug: "getting-started", title: "Get started with Sonvella", section: "Getting started", description: "Add your music, play it anywhere, and keep it in order." },
  { slug: "upload-music", title: "Upload your music", section: "Getting started", description: "Put albums from this computer into your Kestle." },
  { slug: "formats", title: "Formats and quality", section: "Getting started", description: "Which files Sonvella takes, and how they are kept and played." },
  { slug: "fix-album-details", title: "Fix album details and covers", section: "Getting started", description: "Correct titles, years, genres and covers, alone or with MusicBrainz." },
  { slug: "playing-music", title: "Play your music", section: "Listening", description: "The queue, radio, lyrics and the equaliser." },
  { slug: "find-music", title: "Discover", section: "Listening", description: "Find new albums by the artists you play." },
  { slug: "iphone-app", title: "The phone and tablet app", section: "Apps and devices", description: "Your library on your phone, online or off." },
  { slug: "desktop-app", title: "Sonvella for computers", section: "Apps and devices", description: "The program for your music folders, CDs and players." },
  { slug: "subsonic-apps", title: "Use Substreamer and other Subsonic apps", section: "Apps and devices", description: "Stream your Kestle in any Subsonic app with an app password." },
  { slug: "own-server", title: "Use your own music server", section: "Apps and devices", description: "Play from your Navidrome, other Subsonic or Jellyfin server." },
  { slug: "scrobbling", title: "Scrobble to Last.fm or ListenBrainz", section: "Apps and devices", description: "Send what you play, and bring in what you played before." },
  { slug: "connect-an-assistant", title: "Connect Claude, ChatGPT or another assistant", section: "Apps and devices", description: "Let an assistant search, play and tidy your library." },
  { slug: "cd-ripper", title: "Rip CDs", section: "Apps and devices", description: "Copy your CDs exactly, checked against other people's rips." },
  { slug: "sync-players", title: "Sync to an MP3 player or DAP", section: "Apps and devices", description: "Keep a player's memory card filled with the music you choose." },
  { slug: "household", title: "Share with your household", section: "Plans and account", description: "Listen to the music the people you live with share." },
  { slug: "export", title: "Download your whole library", section: "Plans and account", description: "One zip of your files, covers and playlists." },
  { slug: "account", title: "Your account", section: "Plans and account", description: "Your user name, address, password, and deleting the account." },
  { slug: "upload-problems", title: "An upload failed or stopped", section: "Troubleshooting", description: "What to do when an album won't go up." },
  { slug: "playback-problems", title: "Music won’t play or keeps stopping", section: "Troubleshooting", description: "Fixes for songs that stop, skip or never start." },
  { slug: "contact-support", title: "Contact support", section: "Troubleshooting", description: "Write to us about a question, a bug or an idea." },
];

export const FEATURED_ARTICLES = ["getting-started", "upload-music", "formats", "subsonic-apps", "upload-problems", "playback-problems"];

const BROWSERS: [RegExp, string][] = [
  [/Edg\/([\d.]+)/, "Edge"],
  [/Firefox\/([\d.]+)/, "Firefox"],
  [/Chrome\/([\d.]+)/, "Chrome"],
  [/Version\/([\d.]+).*Safari\//, "Safari"],
];

const SYSTEMS: [RegExp, string][] = [
  [/iPhone|iPad|iPod/, "iOS"],
  [/Android/, "Android"],
  [/Mac OS X|Macintosh/, "macOS"],
  [/Windows/, "Windows"],
  [/Linux|X11/, "Linux"],
];

/** "Chrome 120.0.0.0 on Linux": the browser with its version, and the system. */
export function deviceDescription(userAgent: string): string {
  let browser = "A browser";
  for (const [pattern, name] of BROWSERS) {
    const match = pattern.exec(userAgent);
    if (match) {
      browser = `${name} ${match[1]}`;
      break;
    }
  }
  const system = SYSTEMS.find(([pattern]) => pattern.test(userAgent))?.[1] ?? "another system";
  return `${browser} on ${system}`;
}
