// A mix a connected assistant made and shared by link, at /mix/:id. A link with play=1 starts it
// at once, from its `song` and `t` seconds in, and then loses those parameters.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { useParams, useSearchParams } from "react-router";
import { isNotFound } from "../api/client";
import { useDocumentTitle } from "../app/document_title";
import { assistantMixQuery } from "../cache/keys";
import { PlayButton } from "../library/buttons";
import { SongList } from "../library/SongRow";
import type { Song } from "../library/song_menu";
import { NotFoundPage } from "../pages/NotFoundPage";
import { getPlayer, type PlayerTrack, type QueueSource } from "../player";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { CoverMosaic, trackCountLine } from "./mosaic";
import { saveAsPlaylist } from "./start_radio";

/** Where a shared link starts: the track whose id is `song` (else the first) and `t` seconds (else 0). */
export function mixStart(tracks: readonly { id: string }[], song: string | null, t: string | null) {
  const index = Math.max(0, tracks.findIndex((track) => track.id === song));
  const seconds = t !== null && t.trim() !== "" && Number.isFinite(Number(t)) ? Math.max(0, Number(t)) : 0;
  return { index, seconds };
}

const expiryDate = new Intl.DateTimeFormat(undefined, { month: "long", day: "numeric" });

export default function AssistantMixPage() {
  const { id = "" } = useParams();
  const [search, setSearch] = useSearchParams();
  const client = useQueryClient();
  const mix = useQuery(assistantMixQuery(id));
  const title: string | undefined = mix.data?.title || undefined;
  useDocumentTitle(title ?? "Mix");
  const tracks: PlayerTrack[] = mix.data?.tracks ?? [];
  const source: QueueSource = { type: "mix", id, name: title };
  const started = useRef(false);

  useEffect(() => {
    if (started.current || search.get("play") !== "1" || tracks.length === 0) return;
    started.current = true;
    const { index, seconds } = mixStart(tracks, search.get("song"), search.get("t"));
    getPlayer().playTracks(tracks, index, source, seconds);
    setSearch({}, { replace: true });
  });

  if (mix.isPending) return <PageLoading />;
  if (mix.isError) {
    if (isNotFound(mix.error)) return <NotFoundPage what="mix" />;
    return <ErrorCard error={mix.error} onRetry={() => void mix.refetch()} />;
  }
  const expires = mix.data?.expiresAt ? new Date(mix.data.expiresAt) : null;
  return (
    <section className="page mix-page">
      <header className="collection-head">
        <CoverMosaic tracks={tracks} />
        <div className="collection-head-text">
          <span className="collection-tag">Mix from {mix.data?.madeBy}</span>
          <h1 className="page-title">{title ?? "Mix"}</h1>
          <p className="page-note">
            {trackCountLine(tracks)}
            {expires && !Number.isNaN(expires.getTime())
              ? `. Kept until ${expiryDate.format(expires)}. Save it as a playlist to keep it.`
              : ""}
          </p>
          <div className="collection-actions">
            <PlayButton
              source={source}
              name={title ?? "Mix"}
              disabled={tracks.length === 0}
              onPlay={() => getPlayer().playTracks(tracks, 0, source)}
            />
            <button
              type="button"
              className="button"
              disabled={tracks.length === 0}
              onClick={() => void saveAsPlaylist(client, title ?? "Mix", tracks.map((track) => track.id))}
            >
              Save as playlist
            </button>
          </div>
        </div>
      </header>
      <SongList songs={tracks as Song[]} showArt showAlbum source={source} label="Mix songs" />
    </section>
  );
}
