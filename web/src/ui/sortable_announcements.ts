// What a screen reader hears while a row of a sortable list is dragged: the row's own name and the
// place it goes to, counted from 1, never the list's internal keys.
import type { Announcements } from "@dnd-kit/core";

type Id = string | number;

/** The announcements of a list whose rows, in order, have the keys `ids`; `nameOf` names a row. */
export function sortableAnnouncements(ids: readonly string[], nameOf: (index: number) => string): Announcements {
  const total = ids.length;
  const place = (id: Id) => ids.indexOf(String(id));
  const name = (id: Id) => {
    const index = place(id);
    return index >= 0 ? `“${nameOf(index)}”` : "The item";
  };
  const position = (index: number) => `position ${index + 1} of ${total}`;
  return {
    onDragStart: ({ active }) => `Picked up ${name(active.id)}, at ${position(place(active.id))}.`,
    onDragOver: ({ active, over }) =>
      over ? `${name(active.id)} goes to ${position(place(over.id))}.` : `${name(active.id)} is no longer over the list.`,
    onDragEnd: ({ active, over }) => {
      const from = place(active.id);
      if (!over || over.id === active.id) return `Dropped ${name(active.id)}. It stays at ${position(from)}.`;
      return `Moved ${name(active.id)} to ${position(place(over.id))}.`;
    },
    onDragCancel: ({ active }) => `Moving ${name(active.id)} was cancelled. It stays at ${position(place(active.id))}.`,
  };
}
