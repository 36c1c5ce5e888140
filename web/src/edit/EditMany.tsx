// Picking many albums or songs on a list and editing them together: the picking context the item
// views ask whether they are ticked, the bar at the bottom of the list, and the "edit many" form
// that hands its changes to the batch dialog.
import { useQueries } from "@tanstack/react-query";
import { useMemo, useState, type ReactNode } from "react";
import { api } from "../api/methods";
import { useSession } from "../app/session";
import { albumQuery } from "../cache/keys";
import { countLabel } from "../services/format";
import { DialogFooter } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import type { BatchRunner } from "./batch";
import { BatchDialog, RunnerStatusBar, type BatchItem, type BatchLine } from "./BatchDialog";
import { openSongsDelete } from "./delete_dialogs";
import {
  albumManyChanges,
  changeSummary,
  manyErrors,
  shared,
  songManyChanges,
  type ManyAlbum,
  type ManySong,
  type ManyTyped,
} from "./edit_many";
import { makeFixes } from "./fixes";
import { pickAll, pickedAllPossible, pickingText, selectAllLabel, togglePick, PICK_LIMIT } from "./picking";
import { EditLimits, fieldsOfScope, tagText, type TagScope } from "./tag_fields";
import { MoreTags, TagFieldsEditor, TagValueLists } from "./TagInputs";
import { PickingContext, type PickItem, type Picking } from "./picking_context";
import "./edit.css";

export type { PickItem };
export type PickNoun = "album" | "song";

/**
 * The picking mode of one screen. While it is on, the item views show their tick boxes and the bar
 * at the bottom offers Select all, Edit, Delete (songs; picking ends once they are deleted) and Stop picking; otherwise the runner's
 * status bar stands there after a batch.
 */
export function EditManyProvider({
  on,
  noun,
  items,
  runner,
  onLeave,
  children,
}: {
  on: boolean;
  noun: PickNoun;
  items: readonly PickItem[];
  runner: BatchRunner;
  onLeave: () => void;
  children: ReactNode;
}) {
  const [picked, setPicked] = useState<Map<string, PickItem>>(() => new Map());
  const [editing, setEditing] = useState(false);
  const value = useMemo<Picking>(
    () => ({ on, has: (id) => picked.has(id), toggle: (item) => setPicked((was) => togglePick(was, item)) }),
    [on, picked],
  );
  const leave = () => {
    setPicked(new Map());
    onLeave();
  };
  return (
    <PickingContext.Provider value={value}>
      {children}
      <div className="picking-dock sticky-bar">
        {on ? (
          <PickingBar
            noun={noun}
            items={items}
            picked={picked}
            setPicked={setPicked}
            onEdit={() => setEditing(true)}
            onLeave={leave}
          />
        ) : (
          <RunnerStatusBar runner={runner} />
        )}
      </div>
      {editing && (
        <EditManyDialog
          noun={noun}
          items={[...picked.values()]}
          runner={runner}
          onClose={() => setEditing(false)}
          onSaved={leave}
        />
      )}
    </PickingContext.Provider>
  );
}

function PickingBar({
  noun,
  items,
  picked,
  setPicked,
  onEdit,
  onLeave,
}: {
  noun: PickNoun;
  items: readonly PickItem[];
  picked: Map<string, PickItem>;
  setPicked: (picked: Map<string, PickItem>) => void;
  onEdit: () => void;
  onLeave: () => void;
}) {
  const { own } = useSession();
  const all = pickedAllPossible(picked, items);
  const list = [...picked.values()];
  const deletable = list.length > 0 && list.every((song) => !song.owner && song.location !== "computer");
  return (
    <div className="picking-bar" role="toolbar" aria-label="Picking">
      <span className="picking-text" aria-live="polite">
        {pickingText(picked.size, noun)}
        {picked.size >= PICK_LIMIT && <span className="page-note"> Up to 100 at a time.</span>}
      </span>
      <button type="button" className="button is-small" onClick={() => setPicked(all ? new Map() : pickAll(items))}>
        {all ? "Clear selection" : selectAllLabel(items)}
      </button>
      {noun === "song" && !own && (
        <button
          type="button"
          className="button is-small"
          disabled={!deletable}
          title={deletable ? "Delete the picked songs from your Kestle" : "Only songs in your Kestle can be deleted here"}
          onClick={() => openSongsDelete({ ids: list.map((song) => song.id), onDone: onLeave })}
        >
          Delete
        </button>
      )}
      <button type="button" className="button is-small is-primary" disabled={picked.size === 0} onClick={onEdit}>
        Edit
      </button>
      <button type="button" className="button is-small" onClick={onLeave}>
        Stop picking
      </button>
    </div>
  );
}

/** The albums of picked songs, one per album id, with the extra tags of the first picked song. */
function albumsOfSongs(songs: readonly ManySong[]): ManyAlbum[] {
  const albums = new Map<string, ManyAlbum>();
  for (const song of songs) {
    if (!albums.has(song.albumId)) {
      const record = song as ManySong & { albumArtist?: string | null; year?: number | null; genre?: string | null };
      albums.set(song.albumId, {
        id: song.albumId,
        name: song.album ?? "",
        artist: record.albumArtist ?? song.artist,
        year: record.year ?? null,
        genre: record.genre ?? null,
        location: song.location,
        place: song.place,
        extra: song.extra,
      });
    }
  }
  return [...albums.values()];
}

/** An album's extra tags: those of its first track that has any. */
function extraOf(detail: unknown): Record<string, unknown> | null {
  const tracks = ((detail as { tracks?: { extra?: Record<string, unknown> | null }[] })?.tracks ?? []) as { extra?: Record<string, unknown> | null }[];
  return tracks.find((track) => track.extra && Object.keys(track.extra).length > 0)?.extra ?? null;
}

const asAlbum = (item: PickItem): ManyAlbum => ({
  id: item.id,
  name: item.name ?? "",
  artist: item.artist,
  year: item.year ?? null,
  genre: item.genre ?? null,
  location: item.location,
  place: item.place,
});

const asSong = (item: PickItem): ManySong => ({
  ...(item as unknown as ManySong),
  title: item.title ?? item.name ?? "",
  albumId: item.albumId ?? "",
});

const none = (value: string | undefined, year = false) => (value === undefined ? (year ? "Mixed" : "Mixed: each keeps its own") : value === "" && year ? "None" : "");

export function EditManyDialog({
  noun,
  items,
  runner,
  onClose,
  onSaved,
}: {
  noun: PickNoun;
  items: readonly PickItem[];
  runner: BatchRunner;
  onClose: () => void;
  onSaved: () => void;
}) {
  const songs = useMemo(() => (noun === "song" ? items.map(asSong) : []), [noun, items]);
  const baseAlbums = useMemo(() => (noun === "song" ? albumsOfSongs(songs) : items.map(asAlbum)), [noun, items, songs]);
  // The albums' own tags come from their details (cached a minute); songs bring their own.
  const details = useQueries({
    queries: noun === "album" ? baseAlbums.map((album) => ({ ...albumQuery(album.id), staleTime: 60_000 })) : [],
  });
  const reading = noun === "album" && details.some((detail) => detail.isPending);
  const albums = useMemo(
    () => (noun === "album" ? baseAlbums.map((album, index) => ({ ...album, extra: extraOf(details[index]?.data) })) : baseAlbums),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [noun, baseAlbums, reading],
  );
  const [typed, setTyped] = useState<ManyTyped>({ songTags: {}, albumTags: {} });
  const [reviewing, setReviewing] = useState(false);
  const errors = manyErrors(typed);
  const valid = Object.keys(errors).length === 0;
  const albumChanges = albumManyChanges(albums, typed);
  const songChanges = songManyChanges(songs, typed);
  const summary = changeSummary(albumChanges.length, songChanges.length);
  const title = `Edit ${countOf(items.length, noun)}`;

  const set = (key: keyof Omit<ManyTyped, "songTags" | "albumTags">, value: string) => setTyped((was) => ({ ...was, [key]: value }));
  const sharedTag = (list: readonly { extra?: Record<string, unknown> | null }[]) => (key: string) =>
    shared(list, (item) => tagText(key, item.extra?.[key]));

  if (reviewing) {
    const fixes = makeFixes(api);
    const batchItems: BatchItem[] = [
      ...albumChanges.map((change) => ({ id: change.album.id, name: change.album.name, detail: change.album.artist ?? undefined, place: change.album.place, noun: "album" as const })),
      ...songChanges.map((change) => ({
        id: change.song.id,
        name: change.song.title,
        detail: [change.song.album, change.song.artist].filter(Boolean).join(" · "),
        place: change.song.place,
        noun: "song" as const,
      })),
    ];
    const lines: BatchLine[] = [
      ...albumChanges.flatMap((change, op) => change.lines.map((line) => ({ op, from: `${line.label}: ${line.from}`, to: line.to }))),
      ...songChanges.flatMap((change, at) =>
        change.lines.map((line) => ({ op: albumChanges.length + at, from: `${line.label}: ${line.from}`, to: line.to })),
      ),
    ];
    const batchNoun = albumChanges.length === 0 ? "song" : songChanges.length === 0 ? "album" : "item";
    const note =
      noun === "song" && albumChanges.length > 0
        ? "Album fields (artist, year, genre, label and the rest) belong to the album: they change for every song on it, and in their files."
        : "Each one changes in the library and in its files. Fields you left alone stay as they were.";
    return (
      <BatchDialog
        title={`Edit ${summary.replace(/ will change$/, "")}`}
        note={note}
        label="Edit"
        noun={batchNoun}
        items={batchItems}
        lines={lines}
        runner={runner}
        fix={(index) =>
          index < albumChanges.length
            ? fixes.editAlbum(albumChanges[index].album, albumChanges[index].changes, albumChanges[index].album.extra)
            : fixes.editSong(songChanges[index - albumChanges.length].song, songChanges[index - albumChanges.length].changes)
        }
        onClose={onClose}
        onSaved={onSaved}
      />
    );
  }

  const albumNote = `For the ${countOf(albums.length, "album")} ${songs.length === 1 ? "this song is" : "these songs are"} on, and every song on ${albums.length === 1 ? "it" : "them"}.`;
  return (
    <Modal wide title={title} onClose={onClose}>
      <TagValueLists />
      <form
        className="edit-many"
        onSubmit={(event) => {
          event.preventDefault();
          if (valid && albumChanges.length + songChanges.length > 0) setReviewing(true);
        }}
      >
        <p>Change what you want them all to have. A field that says Mixed keeps each one's own unless you type in it.</p>
        {reading ? (
          <p className="page-note" role="status">
            Reading the albums' tags…
          </p>
        ) : (
          <>
            {noun === "song" && (
              <fieldset className="edit-many-group">
                <legend>Song</legend>
                <div className="tag-fields">
                  <ManyField id="many-artist" label="Artist" list="artist" max={EditLimits.text} value={typed.artist} common={shared(songs, (song) => song.artist ?? "")} error={errors.artist} onChange={(value) => set("artist", value)} />
                  <ManyField id="many-disc" label="Disc" max={3} year value={typed.discNo} common={shared(songs, (song) => (song.discNo ? String(song.discNo) : ""))} error={errors.discNo} onChange={(value) => set("discNo", value)} />
                </div>
                <ManyTags scope="song" typed={typed} setTyped={setTyped} shared={sharedTag(songs)} errors={errors} />
              </fieldset>
            )}
            <fieldset className="edit-many-group">
              <legend>Album</legend>
              {noun === "song" && <p className="page-note">{albumNote}</p>}
              <div className="tag-fields">
                <ManyField id="many-album-artist" label="Album artist" list="albumArtist" max={EditLimits.text} value={typed.albumArtist} common={shared(albums, (album) => album.artist ?? "")} error={errors.albumArtist} onChange={(value) => set("albumArtist", value)} />
                <ManyField id="many-year" label="Year" max={4} year value={typed.year} common={shared(albums, (album) => (album.year ? String(album.year) : ""))} error={errors.year} onChange={(value) => set("year", value)} />
                <ManyField id="many-genre" label="Genre" list="genre" max={EditLimits.genre} value={typed.genre} common={shared(albums, (album) => album.genre ?? "")} error={errors.genre} onChange={(value) => set("genre", value)} />
              </div>
              <ManyTags scope="album" typed={typed} setTyped={setTyped} shared={sharedTag(albums)} errors={errors} />
            </fieldset>
          </>
        )}
        <DialogFooter>
          <span className="page-note batch-footnote" aria-live="polite">
            {summary}
          </span>
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button is-primary" disabled={reading || !valid || albumChanges.length + songChanges.length === 0}>
            Review changes
          </button>
        </DialogFooter>
      </form>
    </Modal>
  );
}

const countOf = (n: number, noun: PickNoun) => countLabel(n, noun);

function ManyField({
  id,
  label,
  list,
  max,
  year = false,
  value,
  common,
  error,
  onChange,
}: {
  id: string;
  label: string;
  list?: string;
  max: number;
  /** Year and Disc say just "Mixed", and "None" when no item has one. */
  year?: boolean;
  value: string | undefined;
  common: string | undefined;
  error?: string;
  onChange: (value: string) => void;
}) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        value={value ?? common ?? ""}
        maxLength={max}
        inputMode={year ? "numeric" : undefined}
        list={list ? `tag-values-${list}` : undefined}
        placeholder={value === undefined ? none(common, year) : ""}
        aria-invalid={error ? true : undefined}
        onChange={(event) => onChange(event.target.value)}
      />
      {error && <p className="field-error">{error}</p>}
    </div>
  );
}

function ManyTags({
  scope,
  typed,
  setTyped,
  shared: sharedOf,
  errors,
}: {
  scope: TagScope;
  typed: ManyTyped;
  setTyped: (change: (was: ManyTyped) => ManyTyped) => void;
  shared: (key: string) => string | undefined;
  errors: Record<string, string>;
}) {
  const key = scope === "song" ? "songTags" : "albumTags";
  const set = fieldsOfScope(scope).filter((field) => (sharedOf(field.key) ?? "x") !== "").length;
  return (
    <MoreTags scope={scope} count={set}>
      <TagFieldsEditor
        scope={scope}
        prefix={`many-${scope}`}
        pending={typed[key]}
        shared={sharedOf}
        errors={errors}
        onChange={(pending) => setTyped((was) => ({ ...was, [key]: pending }))}
      />
    </MoreTags>
  );
}

/** The "Select" toggle of the screens that offer picking. */
export function SelectToggle({ on, onChange }: { on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button type="button" className={on ? "button is-small is-on" : "button is-small"} aria-pressed={on} onClick={() => onChange(!on)}>
      Select
    </button>
  );
}
