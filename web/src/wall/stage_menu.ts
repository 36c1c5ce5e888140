// The stage's "More for {name}" menu: queueing the album, and for the user's own albums the player,
// conversion, put-online and edit entries; the album page always; deleting when it can be deleted.
import { useCallback, useMemo, useState } from "react";
import type { MenuContext } from "../library/menu_context";
import { albumEditItems, playItems } from "../library/menu_items";
import { albumTracks } from "../library/fetch_tracks";
import { addToKestleMenuItem } from "../online/add_to_kestle";
import { checkKestle } from "../online/hooks";
import type { KestleCounts } from "../online/status";
import { addToPlayerLabel, openAddToPlayer } from "../sync/add_to_player";
import type { MenuItem } from "../ui/menu_model";
import type { WallItem } from "./wall_items";

export function stageMenuItems(album: WallItem, context: MenuContext, counts: KestleCounts | null, onGone: () => void, onFindInfo?: () => void): MenuItem[] {
  const record = album.album;
  const own = !album.owner && !context.own;
  const local = record.location === "computer";
  const items = playItems(album.name, { type: "album", id: album.id }, () => albumTracks(context.client, album.id)).filter(
    (item) => item.label === "Play next" || item.label === "Add to queue",
  );
  if (own) {
    items.push({ label: addToPlayerLabel(), onSelect: () => openAddToPlayer([{ kind: "album", id: album.id }], album.name) });
    items.push({ label: "Convert…", onSelect: () => context.navigate(`/convert?album=${encodeURIComponent(album.id)}`) });
    if (local && context.storage && counts) {
      const item = addToKestleMenuItem(album, counts);
      if (item) items.push({ ...item, separated: false });
    }
  }
  // The copy shown here is gone when neither side of the answer keeps its id.
  const edits = albumEditItems(record, context, (left) => {
    if (left.kestle !== album.id && left.here !== album.id) onGone();
  });
  const remove = edits.filter((item) => item.danger);
  for (const item of edits.filter((edit) => !edit.danger)) {
    items.push(item);
    // The match dialog opens over the stage itself.
    if (item.label === "Edit album" && onFindInfo) items.push({ label: "Find info", onSelect: onFindInfo });
  }
  items.push({ label: "Album page", onSelect: () => context.navigate(`/albums/${encodeURIComponent(album.id)}?view=page`) });
  items.push(...remove);
  return items;
}

/** The stage menu with its put-online check, asked again each time the menu opens. */
export function useStageMenu(album: WallItem, context: MenuContext, onGone: () => void, onFindInfo?: () => void): { items: MenuItem[]; refresh: () => void } {
  const [counts, setCounts] = useState<KestleCounts | null>(null);
  const local = album.album.location === "computer";
  const refresh = useCallback(() => {
    if (!local || album.owner || context.own || !context.storage) return;
    checkKestle(album.id).then(setCounts, () => setCounts(null));
  }, [local, album.id, album.owner, context.own, context.storage]);
  const items = useMemo(() => stageMenuItems(album, context, counts, onGone, onFindInfo), [album, context, counts, onGone, onFindInfo]);
  return { items, refresh };
}
