// The library conversion page on /convert: albums and playlists of the user's Kestle, downloaded as
// one zip in another format that the service converts while the zip downloads.
import { useQuery } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import { useSearchParams } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { revealFileAction } from "../native/app_events";
import { useDocumentTitle } from "../app/document_title";
import { albumsQuery, playlistsQuery } from "../cache/keys";
import { saveToDownloads, useDownloadOutcome } from "../offline/downloads";
import { countLabel } from "../services/format";
import { BusyLabel } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { ConvertSwitch } from "./ConvertSwitch";
import { chosenFromAddress, chosenLine, libraryConversions, shownAlbums, type ConvertAlbum } from "./library_convert";
import "./convert.css";

interface OwnPlaylist {
  id: string;
  name: string;
  songCount?: number;
  owner?: unknown;
}

const toggled = (set: ReadonlySet<string>, id: string) => {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
};

function RevealButton({ file }: { file: string }) {
  const action = revealFileAction(file);
  return (
    <button type="button" className="button is-small is-quiet" onClick={action.run}>
      {action.label}
    </button>
  );
}

export default function ConvertPage() {
  useDocumentTitle("Convert");
  const [address] = useSearchParams();
  const [chosen, setChosen] = useState(() => chosenFromAddress(address));
  const [target, setTarget] = useState(libraryConversions[0]);
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const [started, setStarted] = useState<{ songs: number; url: string } | null>(null);
  // The zip's download ends long after the request: the bar follows it until the file is saved.
  const [outcome, forgetOutcome] = useDownloadOutcome(started?.url ?? null);

  const albums = useQuery(albumsQuery("artist", "mine", null, "kestle", null));
  const playlists = useQuery(playlistsQuery());
  const ownPlaylists = useMemo(() => {
    const data = playlists.data as { playlists?: OwnPlaylist[] } | OwnPlaylist[] | undefined;
    const list = Array.isArray(data) ? data : data?.playlists ?? [];
    return list.filter((playlist) => playlist && !playlist.owner);
  }, [playlists.data]);
  const shown = shownAlbums((albums.data ?? []) as ConvertAlbum[], search);
  const searching = search.trim() !== "";
  const nothingChosen = chosen.albums.size === 0 && chosen.playlists.size === 0;

  const start = async () => {
    setBusy(true);
    setFailure("");
    setStarted(null);
    forgetOutcome();
    try {
      const answer = await api.startConvert(target.value, [...chosen.albums], [...chosen.playlists]);
      if (await saveToDownloads(answer.url)) setStarted({ songs: answer.trackCount, url: answer.url });
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="page convert-page">
      <ConvertSwitch current="library" />
      <h1 className="page-title">Convert</h1>
      <p className="page-note">Download copies of your music in another format, for a player or app that needs it. Your library stays exactly as it is.</p>

      <h2 className="convert-heading">Format</h2>
      <div className="convert-targets" role="radiogroup" aria-label="Format">
        {libraryConversions.map((conversion) => (
          <label key={conversion.value} className={`convert-target${conversion.value === target.value ? " is-on" : ""}`}>
            <input type="radio" name="convert-target" checked={conversion.value === target.value} onChange={() => setTarget(conversion)} />
            <span>
              <strong>{conversion.label}</strong>
              <span className="muted-note">{conversion.note}</span>
            </span>
          </label>
        ))}
      </div>

      {ownPlaylists.length > 0 && (
        <>
          <h2 className="convert-heading">Playlists</h2>
          <ul className="convert-list">
            {ownPlaylists.map((playlist) => (
              <li key={playlist.id}>
                <label className="list-row">
                  <input
                    type="checkbox"
                    checked={chosen.playlists.has(playlist.id)}
                    onChange={() => setChosen({ ...chosen, playlists: toggled(chosen.playlists, playlist.id) })}
                  />
                  <span>{playlist.name}</span>
                  <span className="muted-note">{countLabel(playlist.songCount ?? 0, "song")}</span>
                </label>
              </li>
            ))}
          </ul>
        </>
      )}

      <h2 className="convert-heading">Albums</h2>
      <div className="convert-album-tools">
        <input type="search" className="input" placeholder="Search albums" aria-label="Search albums" value={search} onChange={(event) => setSearch(event.target.value)} />
        <button
          type="button"
          className="button is-small"
          disabled={shown.length === 0}
          onClick={() => setChosen({ ...chosen, albums: new Set([...chosen.albums, ...shown.map((album) => album.id)]) })}
        >
          {searching ? "Choose shown" : "Choose all"}
        </button>
        <button type="button" className="button is-small is-quiet" disabled={chosen.albums.size === 0} onClick={() => setChosen({ ...chosen, albums: new Set() })}>
          Clear
        </button>
      </div>
      {albums.isPending ? (
        <PageLoading />
      ) : albums.isError ? (
        <ErrorCard error={albums.error} onRetry={() => void albums.refetch()} />
      ) : shown.length === 0 ? (
        <p className="muted-note">{searching ? "No albums match." : "No albums yet. Upload some first."}</p>
      ) : (
        <ul className="convert-list">
          {shown.map((album) => (
            <li key={album.id}>
              <label className="list-row">
                <input type="checkbox" checked={chosen.albums.has(album.id)} onChange={() => setChosen({ ...chosen, albums: toggled(chosen.albums, album.id) })} />
                <span>{album.name}</span>
                <span className="muted-note">{[album.artist, album.badge].filter(Boolean).join(" · ")}</span>
              </label>
            </li>
          ))}
        </ul>
      )}

      <div className="convert-bar sticky-bar">
        <div>
          <p>{chosenLine(chosen.albums.size, chosen.playlists.size, target.label)}</p>
          {started !== null && outcome === null && (
            <p className="muted-note">Downloading {countLabel(started.songs, "song")}. Each one is converted as it downloads, so a big zip takes a while.</p>
          )}
          {outcome?.state === "done" && (
            <p className="muted-note convert-saved" role="status">
              <span>Saved {outcome.name} to Downloads</span>
              {outcome.file && <RevealButton file={outcome.file} />}
            </p>
          )}
          {outcome?.state === "failed" && (
            <p className="convert-failure" role="alert">
              {outcome.message || `Couldn't save ${outcome.name}`}
            </p>
          )}
          {failure && (
            <p className="convert-failure" role="alert">
              {failure}
            </p>
          )}
        </div>
        <button type="button" className="button is-primary" disabled={nothingChosen || busy} onClick={() => void start()}>
          <BusyLabel busy={busy} idle="Download zip" working="Starting" />
        </button>
      </div>
    </section>
  );
}
