// The artist page: one artist with all their albums from this computer and the Kestle, and the
// optional parts drawn from their public information (photo and bio, videos, the music the user
// doesn't have, related artists).
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, Music, Radio, Shuffle } from "lucide-react";
import { useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { errorText, isNotFound } from "../api/client";
import { artUrl } from "../api/media";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { albumQuery, artistInfoQuery, artistQuery, desktopInfoQuery, discoverArtistQuery, discoverVideosQuery } from "../cache/keys";
import { NotFoundPage } from "../pages/NotFoundPage";
import { getPlayer, shuffleTracks, type PlayerTrack } from "../player";
import { startRadio } from "../radio/start_radio";
import { countLabel } from "../services/format";
import { outsideLinkProps, videoFrameAddress } from "../services/outside_links";
import { toast } from "../services/toast";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { SteppedImage } from "../ui/SteppedImage";
import { MenuButton } from "../ui/MenuButton";
import type { MenuItem } from "../ui/menu_model";
import { AlbumShelf, type AlbumRecord } from "./AlbumCard";
import { FavoriteButton, PlayButton } from "./buttons";
import { OwnerChip } from "./chips";
import { albumsTracks } from "./fetch_tracks";
import { useMenuContext } from "./menu_context";
import { artistMenuItems } from "./menu_items";
import { openContextMenu } from "../ui/context_menu";
import { originImage } from "../services/outside_links";
import { artistFactsLine, initialOf, linkedServiceAlbumId, missingAlbumGroups, serviceArtistId, shownLinks } from "./artist_info";
import { DiscoverAlbumCard, useWishlistIds } from "../discover/DiscoverAlbumCard";
import type { DiscoverAlbum } from "../discover/discover";
import "../discover/discover.css";
import { RunnerStatusBar, useBatchRunner } from "../edit/BatchDialog";
import { EditManyDialog } from "../edit/EditMany";
import { addToPlayerLabel, openAddToPlayer } from "../sync/add_to_player";
import { setArtistPagePart, useArtistPagePart, type ArtistPagePart } from "./artist_parts";

interface ArtistDetail {
  id: string;
  name: string;
  starred?: boolean;
  owner?: { id: string; name: string } | null;
  artAlbumId?: string | null;
  artVersion?: number;
  albumCount?: number;
  place?: string;
}

export interface ArtistInfo {
  status?: "pending" | "ready";
  imageUrl?: string | null;
  imageCredit?: string | null;
  bio?: string | null;
  bioSource?: string | null;
  bioUrl?: string | null;
  links?: unknown;
  country?: string | null;
  activeYears?: string | number | null;
  musicBrainzId?: string | null;
  similar?: { name: string; mbid?: string; relation?: string; artistId?: string | null }[];
  videos?: { playlistId: string; channelUrl?: string } | null;
}

const PART_ENTRIES: [ArtistPagePart, string][] = [
  ["info", "Show artist info"],
  ["videos", "Show videos"],
  ["more", "Show music you don't have"],
  ["related", "Show related artists"],
];

function capitalised(text: string | undefined): string {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : "";
}

/** The bio (as text, clamped) with its source and the artist's web links; nothing without either. */
export function About({ info }: { info: ArtistInfo }) {
  const [open, setOpen] = useState(false);
  const links = shownLinks(info.links);
  const bio = info.bio?.trim() ?? "";
  if (!bio && links.length === 0) return null;
  const source = info.bioSource || "Wikipedia";
  const bioLink = outsideLinkProps(info.bioUrl);
  return (
    <section className="artist-about" aria-label="About">
      <h3>About</h3>
      {bio && (
        <>
          <p className={open ? "artist-bio" : "artist-bio is-clamped"}>{bio}</p>
          {bio.length > 320 && (
            <button type="button" className="button is-quiet is-small" onClick={() => setOpen(!open)}>
              {open ? "Less" : "More"}
            </button>
          )}
          <p className="page-note">{bioLink ? <a {...bioLink}>From {source}</a> : `From ${source}`}</p>
        </>
      )}
      {links.length > 0 && (
        <div className="artist-links">
          {links.map((link) => (
            <a key={link.type} className="button is-small" href={link.url} target="_blank" rel="noopener noreferrer">
              {link.label}
            </a>
          ))}
        </div>
      )}
    </section>
  );
}

/** The channel's videos, played in the service's video frame; nothing without a list or a service address. */
export function Videos({ info, signedIn }: { info: ArtistInfo; signedIn: boolean }) {
  const desktop = useQuery(desktopInfoQuery());
  const list = useQuery({ ...discoverVideosQuery(info.videos?.playlistId ?? ""), enabled: Boolean(info.videos?.playlistId) });
  const [playing, setPlaying] = useState<string | null>(null);
  const server = desktop.data?.server;
  if (!info.videos || !server) return null;
  const channel = outsideLinkProps(info.videos.channelUrl);
  const videos = (list.data?.videos ?? []) as { id: string; title?: string; thumbUrl?: string }[];
  const frame = playing ? videoFrameAddress(server, playing) : undefined;
  const scroll = (direction: number) => {
    const row = document.querySelector<HTMLElement>(".video-row");
    if (!row) return;
    const reduce = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    row.scrollBy({ left: direction * row.clientWidth * 0.85, behavior: reduce ? "auto" : "smooth" });
  };
  return (
    <section className="artist-videos" aria-label="Videos">
      <h3>Videos</h3>
      {channel && <a {...channel}>YouTube channel</a>}
      {signedIn && (
        <button
          type="button"
          className="button is-quiet is-small"
          onClick={() => {
            setArtistPagePart("videos", false);
            toast("Videos hidden. Bring them back from the ••• menu at the top of any artist page.");
          }}
        >
          Hide videos
        </button>
      )}
      <button type="button" className="button is-small" onClick={() => scroll(-1)}>
        Newer videos
      </button>
      <button type="button" className="button is-small" onClick={() => scroll(1)}>
        Older videos
      </button>
      {frame && (
        <div className="video-frame">
          <iframe src={frame} title={videos.find((video) => video.id === playing)?.title ?? "Video"} allow="autoplay; fullscreen" />
          <button type="button" className="button is-small" onClick={() => setPlaying(null)}>
            Close the video
          </button>
        </div>
      )}
      <div className="video-row">
        {list.isPending
          ? [0, 1, 2, 3].map((n) => <div key={n} className="video-placeholder" aria-hidden="true" />)
          : videos.map((video) => (
              <button
                key={video.id}
                type="button"
                className="video-item bare-button"
                onClick={() => {
                  getPlayer().pause();
                  setPlaying(video.id);
                }}
              >
                {originImage(video.thumbUrl) ? (
                  <img className="video-thumb" src={originImage(video.thumbUrl)} alt="" loading="lazy" />
                ) : (
                  <span className="video-thumb" aria-hidden="true" />
                )}
                <span className="video-title">{video.title}</span>
              </button>
            ))}
      </div>
      <p className="page-note">From their YouTube channel. A video loads from YouTube when you play it.</p>
    </section>
  );
}

/** Their albums and EPs that the library doesn't hold, from the artist's discover page. */
function MoreMusic({ mbid, name }: { mbid: string; name: string }) {
  const { user, visitor } = useSession();
  const answer = useQuery(discoverArtistQuery(user?.id ?? null, mbid));
  const wishlist = useWishlistIds();
  const groups = missingAlbumGroups((answer.data?.albums ?? []) as DiscoverAlbum[]);
  if (groups.length === 0) return null;
  return (
    <section className="artist-more" aria-label={`More from ${name}`}>
      <h3>More from {name}</h3>
      <Link to={`/discover/artist/${encodeURIComponent(mbid)}`}>Everything in Discover</Link>
      <p className="page-note">Albums and EPs not in your library, newest first, with where to buy them.</p>
      {groups.map((group) => (
        <section key={group.title} aria-label={group.title}>
          {groups.length > 1 && <h4>{group.title}</h4>}
          <div className="discover-grid">
            {group.albums.map((album) => (
              <DiscoverAlbumCard key={album.mbid} album={album} heart={!visitor} onWishlist={wishlist.has(album.mbid)} />
            ))}
          </div>
        </section>
      ))}
    </section>
  );
}

/** A related artist's name beside their picture, with how they are related under it. */
function RelatedName({ name, relation }: { name: string; relation?: string }) {
  return (
    <span className="related-artist-text">
      <span>{name}</span>
      {relation && <span className="page-note">{capitalised(relation)}</span>}
    </span>
  );
}

function Related({ info }: { info: ArtistInfo }) {
  const context = useMenuContext();
  const similar = info.similar ?? [];
  // Pictures of artists the user has come from the artist listings already in the cache.
  const pictures = new Map<string, { artAlbumId?: string | null; artVersion?: number }>();
  for (const [, list] of context.client.getQueriesData<{ id: string; artAlbumId?: string | null; artVersion?: number }[]>({ queryKey: ["artists"] })) {
    for (const entry of Array.isArray(list) ? list : []) pictures.set(entry.id, entry);
  }
  if (similar.length === 0) return null;
  return (
    <section aria-label="Related artists">
      <h3>Related artists</h3>
      <ul className="related-artists">
        {similar.map((artist) => (
          <li key={`${artist.mbid ?? artist.name}`}>
            {artist.artistId ? (
              <Link
                to={`/artists/${encodeURIComponent(artist.artistId)}`}
                onContextMenu={(event) =>
                  openContextMenu(event, `More for ${artist.name}`, artistMenuItems({ id: artist.artistId!, name: artist.name }, context))
                }
              >
                {pictures.get(artist.artistId)?.artAlbumId ? (
                  <img
                    className="artist-picture is-small"
                    src={artUrl(pictures.get(artist.artistId)!.artAlbumId!, 64, pictures.get(artist.artistId)!.artVersion)}
                    alt=""
                    loading="lazy"
                  />
                ) : (
                  <span className="artist-picture is-small artist-symbol" aria-hidden="true">
                    {initialOf(artist.name)}
                  </span>
                )}
                <RelatedName name={artist.name} relation={artist.relation} />
              </Link>
            ) : (
              <span>
                <span className="artist-picture is-small artist-symbol" aria-hidden="true">
                  {initialOf(artist.name)}
                </span>
                <RelatedName name={artist.name} relation={artist.relation} />
              </span>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ArtistPage() {
  const { id = "" } = useParams();
  const { own, visitor } = useSession();
  const client = useQueryClient();
  const navigate = useNavigate();
  const detail = useQuery(artistQuery(id));
  const infoOn = useArtistPagePart("info");
  const videosOn = useArtistPagePart("videos");
  const moreOn = useArtistPagePart("more");
  const relatedOn = useArtistPagePart("related");
  const anyPart = infoOn || videosOn || moreOn || relatedOn;
  const artist = detail.data?.artist as ArtistDetail | undefined;
  const albums = (detail.data?.albums ?? []) as (AlbumRecord & { trackCount?: number })[];
  const directId = artist ? serviceArtistId(artist, albums) : null;
  const linkedAlbumId = artist && directId === null ? linkedServiceAlbumId(artist, albums) : null;
  const linked = useQuery({ ...albumQuery(linkedAlbumId ?? ""), enabled: linkedAlbumId !== null });
  const linkedArtistId = (linked.data as { album?: { artistId?: unknown } } | undefined)?.album?.artistId;
  const serviceId = directId ?? (typeof linkedArtistId === "string" && linkedArtistId !== "" ? linkedArtistId : null);
  const info = useQuery({ ...artistInfoQuery(serviceId ?? id), enabled: anyPart && detail.isSuccess && serviceId !== null });
  const [busy, setBusy] = useState(false);
  const [editingAll, setEditingAll] = useState(false);
  // "Edit all albums" changes files and names everywhere, so every answer is asked again after it.
  const runner = useBatchRunner(() => client.invalidateQueries());
  const [photoFailed, setPhotoFailed] = useState(false);
  useDocumentTitle(artist?.name ?? null);

  if (detail.isPending) return <PageLoading />;
  if (detail.isError && !detail.data) {
    if (isNotFound(detail.error)) return <NotFoundPage what="artist" />;
    return <ErrorCard error={detail.error} onRetry={() => void detail.refetch()} />;
  }
  if (!artist) return <NotFoundPage what="artist" />;

  const data = info.data as ArtistInfo | undefined;
  const ready = data?.status !== "pending" && data !== undefined;
  const tracks = albums.reduce((sum, album) => sum + (album.trackCount ?? 0), 0);
  const source = { type: "artist" as const, id: artist.id };
  const photo = infoOn && ready && !photoFailed ? originImage(data?.imageUrl) : undefined;

  const playAll = async (shuffle: boolean) => {
    setBusy(true);
    let list: PlayerTrack[] = [];
    try {
      list = await albumsTracks(client, albums.map((album) => album.id));
    } catch (error) {
      toast(errorText(error), "error");
      list = [];
    } finally {
      setBusy(false);
    }
    if (list.length > 0) getPlayer().playTracks(shuffle ? shuffleTracks(list) : list, 0, source);
  };

  // Only what the user owns goes on their players or gets edited; a household member's artist offers neither.
  const editableAlbums = albums.filter((album) => !album.owner && !album.unavailable);
  const actions: MenuItem[] = [];
  if (!own && !artist.owner) {
    // Players take the Kestle's artists: one the Kestle doesn't know can't go on a player.
    actions.push({
      label: addToPlayerLabel(),
      disabled: serviceId === null,
      onSelect: () => serviceId !== null && openAddToPlayer([{ kind: "artist", id: serviceId }], artist.name),
    });
    if (editableAlbums.length > 0) actions.push({ label: "Edit all albums", onSelect: () => setEditingAll(true) });
  }
  const parts: MenuItem[] = PART_ENTRIES.map(([part, label], index) => {
    const on = { info: infoOn, videos: videosOn, more: moreOn, related: relatedOn }[part as "info"];
    const noVideos = part === "videos" && info.isSuccess && ready && !data?.videos;
    return {
      label: noVideos ? "No YouTube channel found" : label,
      checked: on,
      disabled: noVideos,
      separated: index === 0,
      onSelect: () => setArtistPagePart(part, !on),
    };
  });
  const menu = [...actions, ...parts];

  return (
    <section className="page artist-page">
      <header className="artist-header">
        {photo ? (
          <figure className="artist-photo">
            <img src={photo} alt={`Photo of ${artist.name}`} onError={() => setPhotoFailed(true)} />
            {data?.imageCredit && <figcaption>{data.imageCredit}</figcaption>}
          </figure>
        ) : artist.artAlbumId ? (
          <SteppedImage
            className="artist-picture is-large"
            src={artUrl(artist.artAlbumId, 512, artist.artVersion)}
            small={artUrl(artist.artAlbumId, 128, artist.artVersion)}
            alt=""
          />
        ) : (
          <span className="artist-picture is-large artist-symbol" aria-hidden="true">
            <Music size={40} />
          </span>
        )}
        <div>
          <p className="page-tag">Artist</p>
          <h2 className="page-title">{artist.name}</h2>
          <p className="page-note">
            {countLabel(albums.length, "album")}, {countLabel(tracks, "track")} <OwnerChip owner={artist.owner} />
          </p>
          {infoOn && ready && artistFactsLine(data) && <p className="page-note">{artistFactsLine(data)}</p>}
          <div className="page-actions">
            <PlayButton source={source} name={artist.name} disabled={busy || albums.length === 0} onPlay={() => void playAll(false)} />
            <button type="button" className="button" disabled={busy || albums.length === 0} onClick={() => void playAll(true)}>
              <Shuffle size={16} aria-hidden="true" /> Shuffle
            </button>
            {!own && serviceId !== null && (
              <button
                type="button"
                className="button"
                disabled={albums.length === 0}
                onClick={() => void startRadio(client, "artist", serviceId, navigate)}
              >
                <Radio size={16} aria-hidden="true" /> Radio
              </button>
            )}
            <FavoriteButton type="artist" id={artist.id} starred={Boolean(artist.starred)} name={artist.name} />
            <MenuButton label={`More for ${artist.name}`} items={menu} footer="Show applies to every artist page, on this computer." />
          </div>
        </div>
      </header>
      {infoOn && data?.status === "pending" && (
        <p className="page-note" role="status">
          <Loader2 size={14} className="spin" aria-hidden="true" /> Looking up info about {artist.name}
        </p>
      )}
      {infoOn && ready && data && <About info={data} />}
      {videosOn && data && <Videos info={data} signedIn={!visitor} />}
      <section aria-label="Albums">
        <h3>Albums</h3>
        <AlbumShelf albums={albums} shelf={false} />
      </section>
      {moreOn && data?.musicBrainzId && <MoreMusic mbid={data.musicBrainzId} name={artist.name} />}
      {relatedOn && data && <Related info={data} />}
      <div className="picking-dock sticky-bar">
        <RunnerStatusBar runner={runner} />
      </div>
      {editingAll && (
        <EditManyDialog
          noun="album"
          items={editableAlbums}
          runner={runner}
          onClose={() => setEditingAll(false)}
          onSaved={() => setEditingAll(false)}
        />
      )}
    </section>
  );
}

export default ArtistPage;
