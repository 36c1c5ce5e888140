// A plain album page of the user's Kestle with the download button and the tracks' offline
// status, until the full album page takes its place on "/albums/:id".
import { useQuery } from "@tanstack/react-query";
import { useParams } from "react-router";
import { get, part } from "../api/client";
import { streamUrl } from "../api/media";
import { DownloadButton } from "./DownloadButton";
import { trackOfflineStatus, useOfflineStore } from "./offline_store";

interface AlbumAnswer {
  album: { id: string; name: string; artist: string };
  tracks: { id: string; title: string; trackNo?: number | null }[];
}

const statusMark = { now: "Downloading", saved: "On this computer and in your Kestle", waiting: "Waiting" } as const;

export function AlbumOfflinePage() {
  const { id = "" } = useParams();
  const store = useOfflineStore();
  const album = useQuery({ queryKey: ["album", id], queryFn: () => get<AlbumAnswer>(`/api/library/albums/${part(id)}`) });
  if (!album.data) return <main className="page">{album.isError ? "Couldn't load that album" : "Loading…"}</main>;
  const { album: summary, tracks } = album.data;
  return (
    <main className="page">
      <h1>{summary.name}</h1>
      <p>{summary.artist}</p>
      <DownloadButton albumId={summary.id} name={summary.name} />
      <ol className="tracks">
        {tracks.map((track) => {
          const status = trackOfflineStatus(store, summary.id, track.id);
          return (
            <li key={track.id} data-track={track.id}>
              <span>{track.title}</span>
              {status && <span className={`offline-${status}`}>{statusMark[status]}</span>}
              <audio controls preload="none" src={streamUrl(track.id, "original")} aria-label={`Play ${track.title}`} />
            </li>
          );
        })}
      </ol>
    </main>
  );
}
