// The album page: one album with its cover, facts, place, songs by disc and every action the
// album allows. What it offers depends on where the album lives and who owns it, never on the
// form of its id.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, Shuffle } from "lucide-react";
import { Link, Navigate, useNavigate, useParams, useSearchParams } from "react-router";
import { isNotFound } from "../api/client";
import { artUrl } from "../api/media";
import { useDocumentTitle } from "../app/document_title";
import { albumWallOn } from "../app/library_views";
import { useSession } from "../app/session";
import { albumQuery } from "../cache/keys";
import { commandErrorText, libraryReveal } from "../native/commands";
import { conversionNote } from "../formats/formats";
import { AlbumMatchedLine, AlbumMatchParts } from "../edit/AlbumMatchParts";
import { movedAlbum } from "../edit/moved_albums";
import { DownloadButton } from "../offline/DownloadButton";
import { useOfflineStore } from "../offline/offline_store";
import { NotFoundPage } from "../pages/NotFoundPage";
import { getPlayer, shuffleTracks } from "../player";
import { openAddToPlaylist } from "../playlists/add_to_playlist";
import { startRadio } from "../radio/start_radio";
import { countLabel, discGroups, formatDuration } from "../services/format";
import { fileManagerName } from "../services/platform";
import { toast } from "../services/toast";
import { QualityBadge } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { SteppedImage } from "../ui/SteppedImage";
import { MenuButton } from "../ui/MenuButton";
import type { MenuItem } from "../ui/menu_model";
import type { AlbumRecord } from "./AlbumCard";
import { FavoriteButton, PlayButton } from "./buttons";
import { albumEditItems, replaceCoverItem } from "./menu_items";
import { addToPlayerLabel, openAddToPlayer } from "../sync/add_to_player";
import { addToKestleMenuItem } from "../online/add_to_kestle";
import { checkKestle } from "../online/hooks";
import { AddToKestleButton, AlbumOnlineStatus } from "../online/OnlineScreens";
import { addToKestleLabel } from "../online/status";
import { LocalChip, OwnerChip } from "./chips";
import { SongRow } from "./SongRow";
import { isLocal, type Song } from "./song_menu";

export interface AlbumDetail extends AlbumRecord {
  trackCount?: number;
  duration?: number;
  online?: string;
  onlineState?: string | null;
  onlineError?: string | null;
  onlineAlbumId?: string | null;
  savingFiles?: number;
}

/** The values the page derives from the album: where it lives, who may change it, its online id. */
export function albumFacts(album: AlbumDetail, own: boolean) {
  const local = isLocal(album);
  const onlineId = local ? album.onlineAlbumId ?? null : album.id;
  return {
    local,
    editable: !album.owner && !own,
    onlineId,
    counterpartId: onlineId && onlineId !== album.id ? onlineId : null,
    /** Radio and playlists need the service to know the album. */
    inKestle: !(local && album.place !== "both"),
  };
}

/** "EP" for "ep", else the type with a capital first letter. */
function releaseType(type: string): string {
  return type.toLowerCase() === "ep" ? "EP" : type.charAt(0).toUpperCase() + type.slice(1);
}

/** Label, catalogue number, release type, first release and compilation from the first song with extra tags. */
export function factsLine(songs: readonly Song[]): string {
  const extra = songs.find((song) => song.extra && typeof song.extra === "object")?.extra as Record<string, unknown> | undefined;
  if (!extra) return "";
  const text = (value: unknown) => (typeof value === "string" ? value.trim() : typeof value === "number" ? String(value) : "");
  const parts = [text(extra.label), text(extra.catalogNumber ?? extra.catalogueNumber)];
  const type = text(extra.releaseType);
  if (type) parts.push(releaseType(type));
  const original = text(extra.originalYear);
  if (original) parts.push(`First released ${original}`);
  if (extra.compilation === true || extra.compilation === "1") parts.push("Compilation");
  return parts.filter(Boolean).join(" · ");
}

export function albumCoverSize(screenWidth = typeof screen === "undefined" ? 0 : screen.width): number {
  return screenWidth >= 2000 ? 1024 : 512;
}

export function AlbumPage() {
  const { id = "" } = useParams();
  const [search, setSearch] = useSearchParams();
  const { own, storage } = useSession();
  const client = useQueryClient();
  const navigate = useNavigate();
  const offline = useOfflineStore();
  const detail = useQuery(albumQuery(id));
  const localAlbum = (detail.data?.album as AlbumDetail | undefined)?.location === "computer";
  // How much of an album on this computer is in the Kestle already; "online" refreshes it.
  const kestle = useQuery({
    queryKey: ["album", id, "kestle-check"],
    queryFn: () => checkKestle(id),
    enabled: localAlbum && storage && !own,
    retry: false,
  });
  const album = detail.data?.album as AlbumDetail | undefined;
  const songs = (detail.data?.tracks ?? []) as Song[];
  useDocumentTitle(album?.name ?? null);

  // The address of an album that an edit gave another id leads to the new one.
  const moved = movedAlbum(id);
  if (moved) return <Navigate to={`/albums/${encodeURIComponent(moved)}`} replace />;
  if (detail.isPending) return <PageLoading />;
  if (detail.isError && !detail.data) {
    if (isNotFound(detail.error)) return <NotFoundPage what="album" />;
    return <ErrorCard error={detail.error} onRetry={() => void detail.refetch()} />;
  }
  if (!album) return <NotFoundPage what="album" />;

  const facts = albumFacts(album, own);
  if (albumWallOn({ storage, own }) && !facts.local && search.get("view") !== "page") {
    return <Navigate to={`/wall/${encodeURIComponent(album.id)}`} replace state={{ back: true }} />;
  }

  const source = { type: "album" as const, id: album.id };
  const findInfo = () =>
    setSearch((was) => {
      const next = new URLSearchParams(was);
      next.set("find", "1");
      return next;
    });
  const groups = discGroups(songs);
  const saving = Number(album.savingFiles ?? detail.data?.savingFiles ?? 0);
  const facts2 = factsLine(songs);
  const conversion = conversionNote(songs);
  const savedOffline = facts.onlineId ? offline.albums.some((copy) => copy.albumId === facts.onlineId) || Boolean(offline.saving[facts.onlineId]) : false;
  const showDownload = facts.editable && facts.onlineId !== null && (!facts.local || savedOffline);

  const menu: MenuItem[] = [
    {
      label: "Play next",
      onSelect: () => {
        getPlayer().playNext(songs);
        toast(`${album.name} plays next`);
      },
    },
    {
      label: "Add to queue",
      onSelect: () => {
        getPlayer().addToQueue(songs);
        toast(`Added ${album.name} to the queue`);
      },
    },
  ];
  if (facts.inKestle && !own) {
    menu.push({ label: "Start radio", onSelect: () => void startRadio(client, "album", album.id, (to) => navigate(to)) });
  }
  if (facts.local) {
    menu.push({
      label: `Show in ${fileManagerName()}`,
      onSelect: () => void libraryReveal(album.id).catch((failure) => toast(commandErrorText(failure), "error")),
    });
  }
  if (facts.inKestle) {
    menu.push({ label: "Add to playlist", onSelect: () => openAddToPlaylist(songs.map((song) => song.id), album.name) });
  }
  const canAddOnline = facts.local && storage && !own && kestle.data !== undefined;
  const addLabel = canAddOnline ? addToKestleLabel(kestle.data!) : null;
  if (canAddOnline) {
    const item = addToKestleMenuItem(album, kestle.data!);
    if (item) menu.push(item);
  }
  // Players and conversions take the Kestle's copy, so they wait until the album has one.
  const onlineId = facts.onlineId;
  if (facts.editable && onlineId) {
    menu.push({ label: addToPlayerLabel(), onSelect: () => openAddToPlayer([{ kind: "album", id: onlineId }], album.name) });
    menu.push({ label: "Convert…", onSelect: () => navigate(`/convert?album=${encodeURIComponent(onlineId)}`) });
  }
  const record = { ...album, trackCount: album.trackCount ?? songs.length };
  const edits = albumEditItems(record, { client, navigate, own, storage }, (left) => {
    const still = left.here ?? left.kestle;
    if (still && still !== album.id) navigate(`/albums/${encodeURIComponent(still)}`, { replace: true });
    else if (!still) navigate("/library?type=albums", { replace: true });
  }).filter((item) => item.label !== "Replace cover");
  menu.push(...edits.filter((item) => !item.danger));
  // Here the cover can be replaced on this computer too: the dialog sets it in the files.
  if (facts.editable) menu.push({ label: "Find info", onSelect: findInfo }, replaceCoverItem(record));
  menu.push(...edits.filter((item) => item.danger));

  const line = [
    album.year ? String(album.year) : "",
    album.genre ?? "",
    [countLabel(album.trackCount ?? songs.length, "track"), album.duration ? formatDuration(album.duration) : ""].filter(Boolean).join(" · "),
  ].filter(Boolean);

  const matchAlbum = { id: album.id, name: album.name, artist: album.artist, local: facts.local, counterpartId: facts.counterpartId, onlineId: facts.onlineId };

  const playFrom = (song: Song) => {
    const at = songs.indexOf(song);
    getPlayer().playTracks(songs, Math.max(0, at), { type: "album", id: song.albumId ?? album.id });
  };

  return (
    <section className="page album-page">
      <header className="album-header">
        {album.hasArt === false ? (
          <span className="album-cover" role="img" aria-label={`Cover of ${album.name}`} />
        ) : (
          <SteppedImage
            className="album-cover"
            src={artUrl(album.id, albumCoverSize(), album.artVersion)}
            small={artUrl(album.id, 256, album.artVersion)}
            alt={`Cover of ${album.name}`}
          />
        )}
        <div className="album-heading">
          <p className="page-tag">Album</p>
          <h2 className="page-title">{album.name}</h2>
          <p className="album-artist">
            {album.artistId ? <Link to={`/artists/${encodeURIComponent(album.artistId)}`}>{album.artist}</Link> : album.artist}{" "}
            <OwnerChip owner={album.owner} />
            <LocalChip place={album.place} unavailable={album.unavailable} />
          </p>
          <p className="album-line">
            <QualityBadge badge={album.badge} keepsEverySample={Boolean(album.sonvella)} /> {line.join(" · ")}
          </p>
          {facts2 && <p className="album-facts">{facts2}</p>}
          {conversion && <p className="album-facts">{conversion}</p>}
          {facts.local && storage && !own && <AlbumOnlineStatus album={album} />}
          {saving > 0 && (
            <p className="album-saving" role="status">
              <Loader2 size={14} className="spin" aria-hidden="true" /> Saving your changes into {countLabel(saving, "file")}
            </p>
          )}
          {facts.editable && <AlbumMatchedLine album={matchAlbum} />}
          <div className="page-actions">
            <PlayButton source={source} name={album.name} disabled={songs.length === 0} onPlay={() => getPlayer().playTracks(songs, 0, source)} />
            <button
              type="button"
              className="button"
              disabled={songs.length === 0}
              onClick={() => getPlayer().playTracks(shuffleTracks(songs), 0, source)}
            >
              <Shuffle size={16} aria-hidden="true" /> Shuffle
            </button>
            <FavoriteButton type="album" id={album.id} starred={Boolean(album.starred)} name={album.name} />
            {showDownload && facts.onlineId && <DownloadButton albumId={facts.onlineId} name={album.name} />}
            {addLabel && (
              <AddToKestleButton selection={{ albums: [kestle.data?.localAlbumId ?? album.id] }} name={album.name} label={addLabel} />
            )}
            <MenuButton label={`More for ${album.name}`} items={menu} />
          </div>
        </div>
      </header>
      {facts.editable && (
        <AlbumMatchParts album={matchAlbum} tracks={songs} onMoved={(to) => navigate(`/albums/${encodeURIComponent(to)}`, { replace: true })} />
      )}
      {groups.map((group) => (
        <section key={group.disc} className="disc" aria-label={groups.length > 1 ? `Disc ${group.disc}` : "Tracks"}>
          {groups.length > 1 && <h3 className="disc-heading">Disc {group.disc}</h3>}
          <ol className="song-list">
            {group.songs.map((song) => (
              <SongRow
                key={song.id}
                song={song}
                number={song.trackNo}
                onPlay={() => playFrom(song)}
                albumArtist={album.artist}
                albumBadge={album.badge}
                ownerShown
              />
            ))}
          </ol>
        </section>
      ))}
    </section>
  );
}

export default AlbumPage;
