// Which of the user's playlists are the service's "Made for you" mixes, and their order.
type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const naturalOrder = new Intl.Collator("en-US", { numeric: true, sensitivity: "base" });

/** Playlists with a `mix` kind and no owner; "daily" first, then by name with numbers in numeric order. */
export function madeForYou(playlists: readonly Answer[]): Answer[] {
  return playlists
    .filter((p) => p?.mix && !p.owner)
    .sort((a, b) => Number(b.mix === "daily") - Number(a.mix === "daily") || naturalOrder.compare(String(a.name ?? ""), String(b.name ?? "")));
}
