// The small pieces that say where music lives and who owns it: the place chip, the place filter,
// and the owner chip (shared from ui/blocks), as every library view shows them.
import { Cloud, Monitor } from "lucide-react";
import type { Owner } from "../api/types";
import { OwnerChip as NamedOwnerChip } from "../ui/blocks";

export type Place = "computer" | "kestle" | "both";
export type PlaceFilter = "all" | "computer" | "kestle";

export const PLACE_TEXTS: Record<Place, { title: string; short: string }> = {
  computer: { title: "On this computer", short: "This computer" },
  kestle: { title: "In your Kestle", short: "Kestle" },
  both: { title: "On this computer and in your Kestle", short: "This computer · Kestle" },
};

export const PLACE_FILTERS: { value: PlaceFilter; label: string }[] = [
  { value: "all", label: "All" },
  { value: "computer", label: "On this computer" },
  { value: "kestle", label: "Kestle" },
];

export function isPlace(value: unknown): value is Place {
  return value === "computer" || value === "kestle" || value === "both";
}

/** True when the filter is "all", the item has no place, it is in both places, or the place is the filter. */
export function placeMatches(place: string | null | undefined, filter: PlaceFilter | string): boolean {
  return filter === "all" || !place || place === "both" || place === filter;
}

export function LocalChip({
  place,
  unavailable,
  compact = false,
}: {
  place: string | null | undefined;
  unavailable?: string | null;
  compact?: boolean;
}) {
  if (!isPlace(place)) return null;
  const texts = PLACE_TEXTS[place];
  const tip = unavailable || texts.title;
  const text = unavailable || (compact ? null : texts.short);
  return (
    <span
      className={`chip place-chip is-${place}${unavailable ? " is-unavailable" : ""}${compact ? " is-compact" : ""}`}
      title={tip}
      aria-label={tip}
      role="img"
      data-place={place}
    >
      {place !== "kestle" && <Monitor size={13} aria-hidden="true" />}
      {place !== "computer" && <Cloud size={13} aria-hidden="true" />}
      {text && <span aria-hidden="true">{text}</span>}
    </span>
  );
}

export function OwnerChip({ owner }: { owner: Pick<Owner, "name"> | null | undefined }) {
  if (!owner?.name) return null;
  return <NamedOwnerChip name={owner.name} />;
}
