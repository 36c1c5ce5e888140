// What an assistant may do with the library, in the words the consent screen and the Connections
// page use.

export const assistantScopes = [
  { scope: "library:read", title: "See your library", text: "Search your music and playlists, see listening stats and find albums missing covers or tags." },
  { scope: "library:play", title: "Play in the chat", text: "Show a player in the chat that plays your music. Only you can play it." },
  { scope: "library:organize", title: "Organize", text: "Make and change your playlists, and favorite songs, albums and artists." },
  { scope: "library:edit", title: "Fix tags", text: "Change titles, artists, album names, years and genres. Earlier versions of your files are kept." },
] as const;

export const READ_SCOPE = "library:read";

export const scopeTitle = (scope: string) => assistantScopes.find((entry) => entry.scope === scope)?.title ?? scope;

/** The host as the user reads it: an app on this computer for a loopback host. */
export function hostLabel(host: string | null | undefined): string {
  const name = (host ?? "").replace(/:\d+$/, "").toLowerCase();
  return name === "localhost" || name === "127.0.0.1" || name === "[::1]" || name === "::1" ? "an app on this computer" : host ?? "";
}
