// The Upload page's albums: what this page is uploading and what was uploaded before, as cards
// with filters; a card opens to list its files, stop the album or try its failed files again.
import { useInfiniteQuery } from "@tanstack/react-query";
import { AlertTriangle, Check, Disc3 } from "lucide-react";
import { Fragment, useEffect, useState } from "react";
import { Link } from "react-router";
import { artUrl } from "../api/media";
import { uploadedAlbumsQuery } from "../cache/keys";
import { DialogFooter, ProgressBar } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { isActive, type UploadItem } from "./items";
import type { UploadStore } from "./store";
import {
  albumLine, fileStatusLabel, FILTERS, uploadAlbums, type AlbumFilter, type UploadAlbumCard, type UploadedAlbum,
} from "./upload_albums";

const CARDS_AT_A_TIME = 48;

/** The other filters that now hold albums the chosen filter showed, in the filters' order. */
function whereTheyWent(cards: readonly UploadAlbumCard[], keys: ReadonlySet<string>, filter: AlbumFilter) {
  const moved = cards.filter((card) => keys.has(card.key));
  return FILTERS.filter((entry) => entry.filter !== "all" && entry.filter !== filter && moved.some((card) => entry.states.includes(card.state)));
}

/** With no store (a preview) the cards are this page's items alone, and the service is not asked. */
export function UploadAlbums({ items, store }: { items: readonly UploadItem[]; store: UploadStore | null }) {
  const uploading = items.some(isActive);
  const history = useInfiniteQuery({ ...uploadedAlbumsQuery(uploading), enabled: store !== null });
  // The service answers its history 100 albums at a time; every page is read, so that the filters
  // count every album and "Show more" reaches the oldest.
  const { hasNextPage, isFetching, fetchNextPage } = history;
  useEffect(() => {
    if (hasNextPage && !isFetching) void fetchNextPage();
  }, [hasNextPage, isFetching, fetchNextPage]);
  const uploaded = (history.data?.pages ?? []).flatMap((page) => (page?.albums as UploadedAlbum[] | undefined) ?? []);
  const cards = uploadAlbums(items, uploaded, store?.tagsFor);
  const [filter, setFilter] = useState<AlbumFilter>("all");
  const [shown, setShown] = useState(CARDS_AT_A_TIME);
  const [opened, setOpened] = useState<string | null>(null);
  // The albums the chosen filter has shown: when the uploading ones have all ended, the empty list
  // says where they went instead of only "Nothing here.".
  const [shownHere, setShownHere] = useState<{ filter: AlbumFilter; keys: ReadonlySet<string> }>({ filter, keys: new Set() });
  const states = FILTERS.find((entry) => entry.filter === filter)!.states;
  const filtered = cards.filter((card) => states.includes(card.state));
  const keysHere = filtered.map((card) => card.key);
  if (shownHere.filter !== filter || keysHere.some((key) => !shownHere.keys.has(key))) {
    setShownHere({ filter, keys: new Set([...(shownHere.filter === filter ? shownHere.keys : []), ...keysHere]) });
  }
  if (cards.length === 0) return null;
  const openedCard = cards.find((card) => card.key === opened);
  const wentTo = filter === "uploading" && filtered.length === 0 && shownHere.filter === filter ? whereTheyWent(cards, shownHere.keys, filter) : [];

  return (
    <section className="upload-albums">
      <div className="upload-head">
        <h3>{uploading ? "Albums" : "Your uploads"}</h3>
        <div className="upload-filters" role="group" aria-label="Show">
          {FILTERS.map((entry) => (
            <button key={entry.filter} type="button" className={filter === entry.filter ? "button is-small is-on" : "button is-small"}
              aria-pressed={filter === entry.filter} onClick={() => setFilter(entry.filter)}>
              {entry.label} {cards.filter((card) => entry.states.includes(card.state)).length}
            </button>
          ))}
        </div>
      </div>
      {filtered.length === 0 && wentTo.length > 0 ? (
        <p className="upload-muted upload-went">
          {`Finished: the albums that were uploading are under ${wentTo.map((entry) => entry.label).join(" and ")}.`}{" "}
          {wentTo.map((entry, index) => (
            <Fragment key={entry.filter}>
              {index > 0 && " · "}
              <button type="button" className="link-button" onClick={() => setFilter(entry.filter)}>
                Show {entry.label}
              </button>
            </Fragment>
          ))}
        </p>
      ) : filtered.length === 0 ? <p className="upload-muted">Nothing here.</p> : (
        <ul className="upload-album-grid">
          {filtered.slice(0, shown).map((card) => (
            <li key={card.key}>
              <button type="button" className="upload-album-card" data-state={card.state} onClick={() => setOpened(card.key)}>
                <AlbumCover src={card.items.map((item) => store?.coverFor(item.path)).find(Boolean) ?? (card.albumId ? artUrl(card.albumId, 250) : null)} />
                <span className="upload-album-title">{card.title}</span>
                {card.artist && <span className="upload-muted upload-album-artist">{card.artist}</span>}
                {card.state === "active" && <ProgressBar share={card.progress} label={`${card.title} progress`} />}
                <span className="upload-album-line">
                  {card.state === "done" && <Check aria-hidden size={14} className="upload-match-mark" />}
                  {card.state === "problem" && <AlertTriangle aria-hidden size={14} className="upload-problem" />}
                  {albumLine(card)}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {filtered.length > shown && (
        <button type="button" className="button is-small" onClick={() => setShown((count) => count + CARDS_AT_A_TIME)}>
          Show more · {filtered.length - shown} left
        </button>
      )}
      {openedCard && <AlbumFiles card={openedCard} store={store} onClose={() => setOpened(null)} />}
    </section>
  );
}

/** The cover the album's files brought (or the release's), else the album's art, else the disc placeholder. */
function AlbumCover({ src }: { src: string | null }) {
  const [broken, setBroken] = useState<string | null>(null);
  return (
    <span className="upload-album-cover">
      {src && src !== broken ? <img src={src} alt="" onError={() => setBroken(src)} /> : <Disc3 aria-hidden size={26} />}
    </span>
  );
}

function AlbumFiles({ card, store, onClose }: { card: UploadAlbumCard; store: UploadStore | null; onClose: () => void }) {
  const own = new Set(card.items.map((item) => item.path));
  const rows = [
    ...card.items.map((item) => ({ path: item.path, label: fileStatusLabel(item.status, item.sent, item.size), reason: item.reason, status: item.status })),
    ...card.recorded.filter((track) => !own.has(track.path)).map((track) => ({ path: track.path, label: fileStatusLabel(track.status), reason: undefined, status: track.status })),
  ];
  const failedHere = card.items.filter((item) => item.status === "failed");
  const active = card.items.filter(isActive);
  const notAdded = card.notAdded;
  return (
    <Modal wide title={card.title} onClose={onClose}>
      <ul className="upload-files">
        {rows.map((row) => (
          <li key={row.path}>
            <span className="upload-file-path">{row.path}</span>
            {row.reason && (row.status === "failed" || row.status === "rejected") && <span className="upload-file-reason">{row.reason}</span>}
            <span className={`upload-file-status is-${row.status}`}>{row.label}</span>
          </li>
        ))}
      </ul>
      {notAdded > 0 && (
        <p className="upload-muted">
          {notAdded === 1 ? "One file was not added." : `${notAdded} files were not added.`}{" "}
          {failedHere.length > 0
            ? "Try them again, or add the folder again later: files already in your library are skipped."
            : "Add the folder again to try once more: files already in your library are skipped."}
        </p>
      )}
      <p className="upload-muted">Files already in your Kestle are skipped. To swap in a new copy of a song, use Replace file in that song’s menu.</p>
      <DialogFooter>
        {active.length > 0 && (
          <button type="button" className="button" onClick={() => store?.cancelItems(active.map((item) => item.id))}>Stop this album</button>
        )}
        {failedHere.length > 0 && active.length === 0 && (
          <button type="button" className="button" onClick={() => store?.retryFailed(failedHere.map((item) => item.id))}>Try again</button>
        )}
        {card.albumId && <Link className="button" to={`/albums/${encodeURIComponent(card.albumId)}`}>Go to album</Link>}
        <button type="button" className="button is-primary" onClick={onClose}>Close</button>
      </DialogFooter>
    </Modal>
  );
}
