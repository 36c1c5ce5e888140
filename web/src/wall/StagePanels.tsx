// The stage's side panels besides the tracks: adding the album to a playlist, the words of the
// album's playing track in time with the music, and a radio of songs like the album.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Pause, Play, Shuffle as NewMix } from "lucide-react";
import { useState } from "react";
import { lyricsQuery, radioQuery } from "../cache/keys";
import { useSourceState } from "../library/buttons";
import { getPlayer, radioSource, useCurrentTrack, usePlayerState, type PlayerTrack } from "../player";
import { TimedLyrics } from "../player/LyricsPanel";
import type { LyricsAnswer } from "../player/lyrics";
import { sameSource } from "../player/queue";
import { AddToPlaylistChoices } from "../playlists/AddToPlaylistDialog";
import { RADIO_DESCRIPTIONS, saveAsPlaylist, startRadio } from "../radio/start_radio";
import type { WallItem } from "./wall_items";

export type StagePanelName = "playlist" | "lyrics" | "radio" | "tracks";

/** Each panel's toggle: its show label and its hide label. */
export const PANEL_LABELS: Record<StagePanelName, [string, string]> = {
  playlist: ["Add to playlist", "Hide Add to playlist"],
  lyrics: ["Show the lyrics", "Hide the lyrics"],
  radio: ["Show the radio", "Hide the radio"],
  tracks: ["Show the tracks", "Hide the tracks"],
};

/** The panels the album offers, in the order of their toggles: adding to a playlist only with tracks. */
export function stagePanels(trackCount: number): StagePanelName[] {
  return [...(trackCount > 0 ? (["playlist"] as const) : []), "lyrics", "radio", "tracks"];
}

export function PlaylistStagePanel({ album, tracks, onDone }: { album: WallItem; tracks: readonly PlayerTrack[]; onDone: () => void }) {
  return (
    <aside className="stage-panel" aria-label="Add to playlist">
      <h3 className="stage-panel-title">Add to playlist</h3>
      <AddToPlaylistChoices request={{ trackIds: tracks.map((track) => track.id), label: album.name }} onDone={onDone} />
    </aside>
  );
}

/** The playing track belongs to the album (and is no preview of a release not in the library). */
export function playsFromAlbum(track: PlayerTrack | undefined, album: WallItem, tracks: readonly PlayerTrack[]): boolean {
  if (!track || track.preview) return false;
  return track.albumId === album.id || tracks.some((own) => own.id === track.id);
}

export function LyricsStagePanel({ album, tracks }: { album: WallItem; tracks: readonly PlayerTrack[] }) {
  const track = useCurrentTrack();
  const ofThis = playsFromAlbum(track, album, tracks);
  const query = useQuery({ ...lyricsQuery(track?.id ?? ""), enabled: ofThis && Boolean(track) });
  const answer = query.data as LyricsAnswer | undefined;
  let words;
  if (!ofThis || !track) {
    words = (
      <>
        <p className="stage-panel-lead">{album.name}</p>
        <p className="page-note">Play this album to see the words as they’re sung.</p>
        <button type="button" className="button is-small" disabled={tracks.length === 0} onClick={() => getPlayer().playTracks([...tracks], 0, { type: "album", id: album.id })}>
          <Play size={16} aria-hidden="true" />
          Play the album
        </button>
      </>
    );
  } else if (query.isError) {
    words = <p className="page-note">No lyrics for this track</p>;
  } else if (!answer || answer.status === "pending") {
    words = <p className="page-note">Looking for lyrics</p>;
  } else if (answer.status === "none") {
    words = <p className="page-note">No lyrics for this track</p>;
  } else if (answer.instrumental) {
    words = <p className="page-note">Instrumental</p>;
  } else if ((answer.synced?.length ?? 0) > 0) {
    words = <TimedLyrics answer={answer} stage />;
  } else {
    words = <div className="plain-lyrics">{answer.plain ?? ""}</div>;
  }
  return (
    <aside className="stage-panel" aria-label="Lyrics">
      <h3 className="stage-panel-title">Lyrics</h3>
      {ofThis && track && (
        <p className="page-note">
          {track.title} · {track.artist}
        </p>
      )}
      {words}
    </aside>
  );
}

export function RadioStagePanel({ album }: { album: WallItem }) {
  const client = useQueryClient();
  const plain = radioSource("album", album.id);
  const queue = usePlayerState((state) => state.queue);
  const playing = sameSource(queue.source, plain);
  const radio = useQuery({ ...radioQuery("album", album.id), enabled: !playing });
  const [working, setWorking] = useState(false);
  const name: string = (playing ? queue.source?.name : radio.data?.name) ?? album.name;
  const source = radioSource("album", album.id, name);
  const state = useSourceState(source);
  const tracks: PlayerTrack[] = playing ? queue.items.map((item) => item.track) : Array.isArray(radio.data?.tracks) ? radio.data.tracks : [];

  const newMix = async () => {
    setWorking(true);
    if (playing) await startRadio(client, "album", album.id);
    else await radio.refetch();
    setWorking(false);
  };

  let list;
  if (!playing && radio.isPending) list = <p className="page-note">Finding songs like this album…</p>;
  else if (tracks.length === 0) list = <p className="page-note">Nothing to play for this radio yet.</p>;
  else
    list = (
      <ol className="stage-tracks">
        {tracks.map((track, index) => {
          const current = playing && index === queue.index;
          return (
            <li key={`${track.id}-${index}`} className={current ? "is-current" : undefined}>
              <button
                type="button"
                className="stage-track bare-button"
                aria-label={`${track.title}, then the radio`}
                onClick={() => (playing ? getPlayer().jump(index) : getPlayer().playTracks(tracks, index, source))}
              >
                <span className="stage-track-title">
                  {track.title} · {track.artist}
                </span>
              </button>
            </li>
          );
        })}
      </ol>
    );

  return (
    <aside className="stage-panel" aria-label="Radio">
      <h3 className="stage-panel-title">Radio</h3>
      <p className="stage-panel-lead">{name} radio</p>
      <p className="page-note">{RADIO_DESCRIPTIONS.album} More plays as it runs out.</p>
      <div className="toolbar">
        <button
          type="button"
          className="button is-primary is-small"
          disabled={tracks.length === 0}
          onClick={() => (state === "pause" ? getPlayer().pause() : state === "resume" ? getPlayer().play() : getPlayer().playTracks(tracks, 0, source))}
        >
          {state === "pause" ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
          {state === "pause" ? "Pause" : "Play the radio"}
        </button>
        <button
          type="button"
          className="button is-small"
          disabled={working}
          title={playing ? "Play a new mix of songs for this radio" : "Pick a new mix of songs"}
          onClick={() => void newMix()}
        >
          <NewMix size={16} aria-hidden="true" />
          New mix
        </button>
        <button
          type="button"
          className="button is-small"
          disabled={tracks.length === 0}
          onClick={() => void saveAsPlaylist(client, `${name} Radio`, tracks.map((track) => track.id))}
        >
          Save as playlist
        </button>
      </div>
      {list}
    </aside>
  );
}
