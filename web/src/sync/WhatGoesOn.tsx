// "What goes on {name}": everything, favorites, music chosen here, or as much as fills the card;
// and the chooser of albums, artists, playlists and songs, whose ticks show at once.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { api } from "../api/methods";
import { statsQuery } from "../cache/keys";
import { countLabel } from "../services/format";
import type { CardRoom } from "./plan";
import { changePlayer } from "./player_changes";
import { MUSIC_CHOICES, type PlayerItem, type SyncPlayer } from "./players";
import { chooserEntries, chooserList, fitText, type ChooserEntry, type ChooserKind } from "./chooser";

const TABS: { kind: ChooserKind; label: string; plural: string }[] = [
  { kind: "album", label: "Albums", plural: "albums" },
  { kind: "artist", label: "Artists", plural: "artists" },
  { kind: "playlist", label: "Playlists", plural: "playlists" },
  { kind: "track", label: "Songs", plural: "songs" },
];

export function WhatGoesOn({ player, room }: { player: SyncPlayer; room: CardRoom | undefined }) {
  const client = useQueryClient();
  const stats = useQuery({ ...statsQuery(), enabled: player.music === "everything" });
  const counts = stats.data as { tracks?: number; albums?: number } | undefined;
  const texts: Record<string, string> = {
    everything:
      typeof counts?.tracks === "number" && typeof counts.albums === "number"
        ? `All ${countLabel(counts.tracks, "song")} in ${countLabel(counts.albums, "album")}, and every playlist. New uploads come along next sync.`
        : "Your whole library and every playlist. New uploads come along next sync.",
    favorites: "Songs, albums and artists you star. Star music anywhere in Sonvella and it comes along next sync.",
    fit: `Favorites first, then your most played and newest albums, until the card is full. Whole albums, never half of one. Music already on it stays while it fits. ${fitText(room)}`,
  };
  return (
    <section className="sync-section" aria-label={`What goes on ${player.name}`}>
      <h3>What goes on {player.name}</h3>
      <div className="sync-choices" role="radiogroup" aria-label={`What goes on ${player.name}`} id="sync-choice" tabIndex={-1}>
        {MUSIC_CHOICES.map((choice) => (
          <label key={choice.value} className={player.music === choice.value ? "sync-choice is-active" : "sync-choice"}>
            <input
              type="radio"
              name={`music-${player.id}`}
              checked={player.music === choice.value}
              onChange={() => void changePlayer(client, player.id, (shown) => ({ ...shown, music: choice.value }), () => api.updatePlayer(player.id, { music: choice.value }))}
            />
            {choice.label}
          </label>
        ))}
      </div>
      {player.music === "none" ? (
        <p className="sync-muted">
          <strong>Pick one to start.</strong> Everything in your library, the music you star, or albums, artists and playlists you pick here.
        </p>
      ) : player.music !== "choose" ? (
        <p className="sync-muted" data-testid="music-text">
          {texts[player.music]}
        </p>
      ) : (
        <div className="sync-chooser">
          <label className="sync-check">
            <input
              type="checkbox"
              checked={player.favorites}
              onChange={(event) => {
                const favorites = event.target.checked;
                void changePlayer(client, player.id, (shown) => ({ ...shown, favorites }), () => api.updatePlayer(player.id, { favorites }));
              }}
            />
            Also my favorites
          </label>
          <Chooser player={player} />
        </div>
      )}
    </section>
  );
}

function Chooser({ player }: { player: SyncPlayer }) {
  const client = useQueryClient();
  const songsChosen = player.items.some((item) => item.kind === "track");
  const [tab, setTab] = useState<ChooserKind>("album");
  const [filters, setFilters] = useState<Record<string, string>>({});
  const kind = tab === "track" && !songsChosen ? "album" : tab;
  const filter = filters[kind] ?? "";
  const source = useQuery({
    queryKey: ["syncChooser", kind],
    queryFn: () => chooserEntries(kind),
    enabled: kind !== "track",
    staleTime: 60_000,
  });
  const all: ChooserEntry[] =
    kind === "track"
      ? player.items.filter((item) => item.kind === "track").map((item) => ({ kind: "track", id: item.id, name: item.name ?? item.id, detail: item.detail ?? "" }))
      : (source.data ?? []);
  const { shown, total } = chooserList(all, filter);
  // Looked up once per listed entry on every keystroke of the filter: a set rather than a scan of the player's items.
  const chosenKeys = new Set(player.items.map((item) => `${item.kind}:${item.id}`));
  const chosen = (entry: ChooserEntry) => chosenKeys.has(`${entry.kind}:${entry.id}`);
  const toggle = (entry: ChooserEntry, on: boolean) => {
    const item = { kind: entry.kind, id: entry.id };
    const record: PlayerItem = { ...item, name: entry.name, detail: entry.detail };
    void changePlayer(
      client,
      player.id,
      (shownPlayer) => {
        const others = shownPlayer.items.filter((own) => !(own.kind === item.kind && own.id === item.id));
        return { ...shownPlayer, items: on ? [...others, record] : others };
      },
      () => (on ? api.addToPlayer(player.id, [item]) : api.removeFromPlayer(player.id, [item])),
    );
  };
  const tabs = TABS.filter((entry) => entry.kind !== "track" || songsChosen);
  const plural = TABS.find((entry) => entry.kind === kind)!.plural;
  return (
    <>
      <div className="sync-chooser-tabs" role="tablist" aria-label="Choose music">
        {tabs.map((entry) => {
          const count = player.items.filter((item) => item.kind === entry.kind).length;
          return (
            <button key={entry.kind} type="button" role="tab" aria-selected={entry.kind === kind} className={entry.kind === kind ? "sync-tab is-active" : "sync-tab"} onClick={() => setTab(entry.kind)}>
              {entry.label} <span className="sync-tab-count">{count.toLocaleString("en-US")}</span>
            </button>
          );
        })}
      </div>
      <input
        className="input"
        type="search"
        aria-label={`Filter ${plural}`}
        placeholder={`Filter ${plural}`}
        value={filter}
        onChange={(event) => setFilters({ ...filters, [kind]: event.target.value })}
      />
      <ul className="sync-chooser-list" role="tabpanel" aria-label={TABS.find((entry) => entry.kind === kind)!.label}>
        {shown.map((entry) => (
          <li key={`${entry.kind}:${entry.id}`}>
            <label className="sync-check">
              <input type="checkbox" checked={chosen(entry)} onChange={(event) => toggle(entry, event.target.checked)} />
              <span className="sync-chooser-name">{entry.name}</span>
              {entry.detail && <span className="sync-muted">{entry.detail}</span>}
            </label>
          </li>
        ))}
      </ul>
      {shown.length < total && <p className="sync-muted">{`Showing ${shown.length.toLocaleString("en-US")} of ${total.toLocaleString("en-US")}. Filter to find the rest.`}</p>}
      {(kind === "track" || source.isSuccess) && total === 0 && (
        <p className="sync-muted">{filter ? `Nothing matches “${filter}”.` : kind === "playlist" ? "No playlists yet." : "Nothing in your library yet."}</p>
      )}
    </>
  );
}
