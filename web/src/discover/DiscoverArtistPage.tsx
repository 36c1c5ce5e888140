// An artist by MusicBrainz id, at /discover/artist/:mbid: picture, facts, follow, their bio, links
// and videos (the artist page's own parts, under the same settings), where to get their music, and
// their albums grouped by kind.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useRef } from "react";
import { Link, useParams } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { desktopInfoQuery, discoverArtistQuery, discoverKey, hiddenSuggestionsQuery } from "../cache/keys";
import { toast } from "../services/toast";
import { About, Videos, type ArtistInfo } from "../library/ArtistPage";
import { useArtistPagePart } from "../library/artist_parts";
import { MenuButton } from "../ui/MenuButton";
import { PageLoading } from "../ui/loading";
import { setFollowing } from "./changes";
import { DiscoverAlbumCard, useWishlistIds } from "./DiscoverAlbumCard";
import { DiscoverFailure, DiscoverFootnote } from "./DiscoverAlbumPage";
import type { DiscoverAlbum } from "./discover";
import { useNeedsAccount } from "./NeedsAccount";
import { originImage, StoreList, type Store } from "./StoreList";
import "./discover.css";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

/** "Albums" (plain albums), "EPs" (plain EPs) and "Live, compilations and more" (the rest), in that order. */
export function albumGroups(albums: readonly DiscoverAlbum[]): { title: string; albums: DiscoverAlbum[] }[] {
  const plain = (album: DiscoverAlbum) => !album.secondaryTypes || album.secondaryTypes.length === 0;
  const groups = [
    { title: "Albums", albums: albums.filter((a) => (a.type ?? "Album") === "Album" && plain(a)) },
    { title: "EPs", albums: albums.filter((a) => a.type === "EP" && plain(a)) },
  ];
  const placed = new Set(groups.flatMap((g) => g.albums));
  groups.push({ title: "Live, compilations and more", albums: albums.filter((a) => !placed.has(a)) });
  return groups.filter((g) => g.albums.length > 0);
}

/** The artist's facts joined by " · ": type, country, disambiguation, a different area, active years. */
export function artistFacts(artist: Answer): string {
  const years = artist.begin || artist.end ? `${artist.begin ?? ""}–${artist.end ?? ""}` : null;
  return [artist.type, artist.country, artist.disambiguation, artist.area && artist.area !== artist.country ? artist.area : null, years]
    .filter(Boolean)
    .join(" · ");
}

export default function DiscoverArtistPage() {
  const { mbid = "" } = useParams();
  const { user, visitor } = useSession();
  const userId = user?.id ?? null;
  const client = useQueryClient();
  const answer = useQuery(discoverArtistQuery(userId, mbid));
  const hidden = useQuery({ ...hiddenSuggestionsQuery(), enabled: !visitor });
  const info = useQuery(desktopInfoQuery(true));
  const wishlist = useWishlistIds();
  const askedAfterPicture = useRef(false);
  const needsAccount = useNeedsAccount();
  const infoOn = useArtistPagePart("info");
  const videosOn = useArtistPagePart("videos");
  const storesOn = useArtistPagePart("stores");
  const artist: Answer = answer.data;
  useDocumentTitle(artist?.name ?? null);

  if (answer.isPending) return <PageLoading />;
  if (answer.isError || !artist) return <DiscoverFailure error={answer.error} what="artist" retry={() => void answer.refetch()} />;

  const picture = originImage(artist.imageUrl);
  const albums: DiscoverAlbum[] = artist.albums ?? [];
  const stores: Store[] = artist.stores ?? [];
  const following = Boolean(artist.following);
  const isHidden = ((hidden.data?.items ?? []) as Answer[]).some((item) => item.kind === "artist" && item.mbid === mbid);
  const name: string = artist.name;
  // The answer carries the same bio, links and video list as the library artist's information.
  const artistInfo: ArtistInfo = {
    status: "ready",
    bio: typeof artist.bio === "string" ? artist.bio : null,
    bioSource: typeof artist.bioSource === "string" ? artist.bioSource : null,
    bioUrl: artist.bioUrl,
    links: artist.links,
    videos: typeof artist.videos?.playlistId === "string" && artist.videos.playlistId ? artist.videos : null,
  };

  const menu = [
    ...(visitor
      ? []
      : [
          {
            label: isHidden ? `Suggest ${name} again` : `Don't suggest ${name}`,
            onSelect: async () => {
              try {
                await (isHidden ? api.showSuggestion("artist", mbid) : api.hideSuggestion({ kind: "artist", mbid, name }));
                await client.invalidateQueries({ queryKey: hiddenSuggestionsQuery().queryKey });
                await client.invalidateQueries({ queryKey: discoverKey(userId, "for-you") });
              } catch (error) {
                toast(errorText(error), "error");
              }
            },
          },
        ]),
    {
      label: "Copy link",
      onSelect: async () => {
        // The page's own address is the loopback origin, useless elsewhere: the link names the service.
        const server = String(info.data?.server ?? "").replace(/\/+$/, "");
        try {
          await navigator.clipboard.writeText(`${server}/discover/artist/${encodeURIComponent(mbid)}`);
          toast("Link copied");
        } catch {
          toast("Couldn’t copy the link", "error");
        }
      },
    },
  ];

  return (
    <section className="page discover-artist-page">
      <header className="discover-head">
        <figure className="discover-cover is-round">
          {picture ? (
            <img
              src={picture}
              alt=""
              width={512}
              height={512}
              onLoad={() => {
                if (artist.photoPending && !askedAfterPicture.current) {
                  askedAfterPicture.current = true;
                  void answer.refetch();
                }
              }}
            />
          ) : (
            <span className="art-placeholder" />
          )}
          {artist.imageCredit && <figcaption className="page-note">{artist.imageCredit}</figcaption>}
        </figure>
        <div>
          <p className="collection-tag">Artist</p>
          <h1 className="page-title">{name}</h1>
          <p className="page-note">{artistFacts(artist)}</p>
          <div className="collection-actions">
            {artist.inLibrary?.id && (
              <Link className="button" to={`/artists/${encodeURIComponent(artist.inLibrary.id)}`}>
                Open in your library
              </Link>
            )}
            <button
              type="button"
              className={following ? "button is-on" : "button"}
              aria-pressed={following}
              title={following ? "Unfollow" : "Follow to see their new albums first in Discover"}
              onClick={() => (visitor ? needsAccount.ask("follow") : void setFollowing(client, userId, { mbid, name }, !following))}
            >
              {following ? "Following" : "Follow"}
            </button>
            <MenuButton label={`More for ${name}`} items={menu} />
            {typeof artist.inLibrary?.owner === "string" && artist.inLibrary.owner && (
              <span className="owner-chip" title={`Shared by ${artist.inLibrary.owner}`}>
                From {artist.inLibrary.owner}
              </span>
            )}
          </div>
        </div>
      </header>
      {needsAccount.dialog}
      {infoOn && <About info={artistInfo} />}
      {videosOn && <Videos info={artistInfo} signedIn={!visitor} />}
      {storesOn && (
        <section aria-label="Where to get their music">
          <h2>Where to get their music</h2>
          <StoreList stores={stores} musicBrainzUrl={artist.musicBrainzUrl} kindOfPage="artist" />
        </section>
      )}
      {albums.length === 0 ? (
        <p className="page-note">MusicBrainz lists no albums for {name} yet.</p>
      ) : (
        albumGroups(albums).map((group) => (
          <section key={group.title} aria-label={group.title}>
            <h2>{group.title}</h2>
            <div className="discover-grid">
              {group.albums.map((album, index) => (
                <DiscoverAlbumCard key={album.mbid} album={album} heart onWishlist={wishlist.has(album.mbid)} eager={index < 6} />
              ))}
            </div>
          </section>
        ))
      )}
      <DiscoverFootnote />
    </section>
  );
}
