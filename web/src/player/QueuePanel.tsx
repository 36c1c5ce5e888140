// The queue panel and its body (also shown by the full player): now playing, "Up next", the
// keep-playing suggestions, each list reorderable by dragging and drawn only near the window.
import { X } from "lucide-react";
import { useRef } from "react";
import { Link } from "react-router";
import { artUrl } from "../api/media";
import { formatClock } from "../services/format";
import { useRowsInView } from "../ui/rows_in_view";
import { SortableList } from "../ui/SortableList";
import { getPlayer, usePlayerState } from "./index";
import { currentItem, radioSeed, type QueueItem } from "./queue";
import { SidePanel } from "./SidePanel";

function Row({ item, index, handle }: { item: QueueItem; index: number; handle?: React.ReactNode }) {
  const player = getPlayer();
  const { track } = item;
  return (
    <div className="queue-row">
      {handle}
      <button type="button" className="queue-row-main" onClick={handle ? () => player.jump(index) : undefined} disabled={!handle}>
        {track.hasArt && track.albumId ? <img className="queue-cover" src={artUrl(track.albumId, 64, track.artVersion)} alt="" /> : <span className="queue-cover" />}
        <span className="queue-row-text">
          <span className="queue-row-title">{track.title}</span>
          <span className="queue-row-artist">{track.artist}</span>
        </span>
        <span className="queue-row-time">{formatClock(track.duration ?? 0)}</span>
      </button>
      {handle && (
        <button type="button" className="icon-button" aria-label={`Remove ${track.title} from the queue`} onClick={() => player.remove(index)}>
          <X size={18} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

/** One of the queue's lists; only the rows near the window exist, so a queue of thousands opens at once. */
function List({ items, offset, label }: { items: QueueItem[]; offset: number; label: string }) {
  const player = getPlayer();
  const box = useRef<HTMLDivElement>(null);
  const { first, last, style } = useRowsInView(box, items.length, ".sortable-row");
  // The rows drawn stand at `first` in the list, and the list at `offset` in the queue.
  const start = offset + first;
  return (
    <div ref={box} style={style}>
      <SortableList
        items={items.slice(first, last)}
        label={label}
        getId={(item) => item.key}
        itemName={(item) => item.track.title}
        onMove={(from, to) => player.move(start + from, start + to)}
        render={(item, index, handle) => <Row item={item} index={start + index} handle={handle} />}
      />
    </div>
  );
}

export function QueueBody({ onNavigate }: { onNavigate?: () => void }) {
  const queue = usePlayerState((s) => s.queue);
  const current = currentItem(queue);
  const after = queue.items.slice(queue.index + 1);
  const firstAuto = after.findIndex((item) => item.auto);
  const upNext = firstAuto < 0 ? after : after.slice(0, firstAuto);
  const keepPlaying = firstAuto < 0 ? [] : after.slice(firstAuto);
  const seed = radioSeed(queue.source);
  return (
    <div className="queue-body" onClick={(event) => (event.target as HTMLElement).closest("a") && onNavigate?.()}>
      <h3>Now playing</h3>
      {current && <Row item={current} index={queue.index} />}
      {(upNext.length > 0 || keepPlaying.length === 0) && (
        <>
          <h3>
            Up next <span className="count">{upNext.length}</span>
          </h3>
          {upNext.length > 0 && <List items={upNext} offset={queue.index + 1} label="Up next" />}
        </>
      )}
      {seed && queue.source?.name && (
        <p>
          From <Link to={`/radio/${seed.kind}/${seed.id}`}>{queue.source.name} radio</Link>. More plays as it runs out.
        </p>
      )}
      {after.length === 0 && <p className="muted">Nothing queued. Use Play next or Add to queue on any track.</p>}
      {keepPlaying.length > 0 && (
        <>
          <h3>
            Keep playing <span className="count">{keepPlaying.length}</span>
          </h3>
          <p className="muted">Songs like the last one, from your library. What you add plays first.</p>
          <List items={keepPlaying} offset={queue.index + 1 + upNext.length} label="Keep playing" />
        </>
      )}
    </div>
  );
}

export default function QueuePanel({ onClose }: { onClose: () => void }) {
  const nothingAfter = usePlayerState((s) => s.queue.index + 1 >= s.queue.items.length);
  return (
    <SidePanel
      label="Queue"
      title="Queue"
      closeLabel="Close queue"
      onClose={onClose}
      actions={
        <button type="button" className="button is-small" disabled={nothingAfter} onClick={() => getPlayer().clear()}>
          Clear
        </button>
      }
    >
      <QueueBody onNavigate={onClose} />
    </SidePanel>
  );
}
