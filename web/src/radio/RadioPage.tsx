// The radio page at /radio/:kind/:id: while that radio plays it lists the queue (which grows as
// the player tops it up); otherwise it asks for the radio once and lists its tracks.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useParams } from "react-router";
import { isNotFound } from "../api/client";
import { useDocumentTitle } from "../app/document_title";
import { radioQuery } from "../cache/keys";
import { PlayButton } from "../library/buttons";
import { SongList } from "../library/SongRow";
import type { Song } from "../library/song_menu";
import { NotFoundPage } from "../pages/NotFoundPage";
import { getPlayer, radioSource, usePlayerState, type PlayerTrack } from "../player";
import { sameSource } from "../player/queue";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { mosaicAlbums, trackCountLine } from "./mosaic";
import { MixCover } from "../playlists/PlaylistCover";
import { RADIO_DESCRIPTIONS, saveAsPlaylist, startRadio, type RadioKind } from "./start_radio";

export const isRadioKind = (kind: string | undefined): kind is RadioKind =>
  kind === "track" || kind === "album" || kind === "artist";

export default function RadioPage() {
  const { kind, id = "" } = useParams();
  if (!isRadioKind(kind)) return <NotFoundPage />;
  return <Radio kind={kind} id={id} />;
}

function Radio({ kind, id }: { kind: RadioKind; id: string }) {
  const client = useQueryClient();
  const plain = radioSource(kind, id);
  const queue = usePlayerState((state) => state.queue);
  const playing = sameSource(queue.source, plain);
  const radio = useQuery({ ...radioQuery(kind, id), enabled: !playing });
  const [working, setWorking] = useState(false);

  const name: string | undefined = playing ? queue.source?.name : radio.data?.name;
  useDocumentTitle(name ? `${name} radio` : "Radio");
  const tracks: PlayerTrack[] = playing ? queue.items.map((item) => item.track) : radio.data?.tracks ?? [];

  if (!playing) {
    if (radio.isPending) return <PageLoading />;
    if (radio.isError) {
      if (isNotFound(radio.error)) return <NotFoundPage what="radio" />;
      return <ErrorCard error={radio.error} onRetry={() => void radio.refetch()} />;
    }
  }
  const source = radioSource(kind, id, name);

  return (
    <section className="page radio-page">
      <header className="collection-head">
        <MixCover
          albums={mosaicAlbums(tracks).map((album) => ({ id: album.albumId, version: album.artVersion }))}
          eyebrow="Radio"
          name={name ?? "Radio"}
          label={`${name ?? "Radio"} radio`}
          size={384}
          className="collection-cover"
        />
        <div className="collection-head-text">
          <span className="collection-tag">Radio</span>
          <h1 className="page-title">{name ?? "Radio"}</h1>
          <p className="page-note">{RADIO_DESCRIPTIONS[kind]} More plays as it runs out.</p>
          <p className="page-note radio-count">{trackCountLine(tracks, playing ? " so far" : "")}</p>
          <div className="collection-actions">
            <PlayButton
              source={source}
              name={name ?? "Radio"}
              disabled={tracks.length === 0}
              onPlay={() => getPlayer().playTracks(tracks, 0, source)}
            />
            <button
              type="button"
              className="button"
              title="Play a new mix of songs for this radio"
              disabled={working}
              onClick={async () => {
                setWorking(true);
                await startRadio(client, kind, id);
                setWorking(false);
              }}
            >
              New mix
            </button>
            <button
              type="button"
              className="button"
              disabled={tracks.length === 0}
              onClick={() => void saveAsPlaylist(client, `${name ?? "Radio"} Radio`, tracks.map((track) => track.id))}
            >
              Save as playlist
            </button>
          </div>
        </div>
      </header>
      <SongList
        songs={tracks as Song[]}
        showArt
        showAlbum
        source={source}
        label="Radio songs"
        onPlayAt={(position) => {
          if (playing) getPlayer().jump(position);
          else getPlayer().playTracks(tracks, position, source);
        }}
      />
    </section>
  );
}
