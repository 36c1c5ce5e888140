// What the item views of a picking screen ask: is picking on, and is this one ticked. Small on
// purpose: the album cards and song rows load with the first page, the batch editor later.
import { createContext, useContext } from "react";
import { canPick, type Pickable } from "./picking";

export interface PickItem extends Pickable {
  name?: string;
  title?: string;
  artist?: string | null;
  year?: number | null;
  genre?: string | null;
  discNo?: number | null;
  albumId?: string;
  album?: string | null;
  location?: string | null;
  place?: string | null;
}

export interface Picking {
  on: boolean;
  has: (id: string) => boolean;
  toggle: (item: PickItem) => void;
}

export const PickingContext = createContext<Picking>({ on: false, has: () => false, toggle: () => {} });

export const usePicking = () => useContext(PickingContext);

/** The tick box an item view shows while picking. */
export function PickBox({ item, name }: { item: PickItem; name: string }) {
  const picking = usePicking();
  if (!picking.on) return null;
  return (
    <input
      type="checkbox"
      className="pick-box"
      aria-label={`Pick ${name}`}
      checked={picking.has(item.id)}
      disabled={!canPick(item)}
      onChange={() => picking.toggle(item)}
    />
  );
}

