// The library's following list: the artists the user follows and the news feed of their releases
// and videos.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { Link } from "react-router";
import { errorText } from "../api/client";
import { api, discover } from "../api/methods";
import { useSession } from "../app/session";
import { desktopInfoQuery, discoverFollowingQuery, discoverNewsQuery, discoverKey } from "../cache/keys";
import { getPlayer } from "../player";
import { countLabel } from "../services/format";
import { outsideLinkProps, videoFrameAddress } from "../services/outside_links";
import { toast } from "../services/toast";
import { SelectField } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { MenuButton } from "../ui/MenuButton";
import { PageLoading } from "../ui/loading";
import { setWishlist } from "./changes";
import { useWishlistIds } from "./DiscoverAlbumCard";
import { comingSoonText, groupNews, NEWS_MONTHS, newsDate, newsTime, releaseVerb, videoTitle, type NewsEntry } from "./news";
import { toggleAlbumPreviews } from "./previews";
import { originImage } from "./StoreList";
import "./discover.css";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any
type Show = "all" | "releases" | "soon" | "videos";

function WishlistToggle({ album }: { album: Answer }) {
  const client = useQueryClient();
  const { user } = useSession();
  const on = useWishlistIds().has(album.mbid);
  return (
    <button type="button" className={on ? "button is-on" : "button"} aria-pressed={on} onClick={() => void setWishlist(client, user?.id ?? null, album, !on)}>
      {on ? "On wishlist" : "Wishlist"}
    </button>
  );
}

function ReleaseEntry({ entry }: { entry: NewsEntry }) {
  const client = useQueryClient();
  const { user } = useSession();
  const [main, ...rest] = entry.items;
  const album: Answer = main.album ?? {};
  const link = outsideLinkProps(main.link);
  const cover = originImage(album.coverUrl);
  const catalogue = { ...album, mbid: album.mbid ?? main.id, title: album.title, artist: album.artist ?? entry.artist.name };
  return (
    <article className="news-entry">
      <p>
        <Link to={`/discover/artist/${encodeURIComponent(entry.artist.mbid)}`}>{entry.artist.name}</Link> {releaseVerb(entry)}{" "}
        <span className="page-note">{newsTime(entry.date)}</span>
      </p>
      <div className={album.type === "Album" ? "news-cover is-large" : "news-cover"}>
        {cover ? <img src={cover} alt="" loading="lazy" /> : <span className="art-placeholder" />}
      </div>
      <p className="page-note">
        {album.type}
        {entry.upcoming ? ` · Out ${newsDate(String(main.date ?? ""))}` : ""}
      </p>
      {link ? <a {...link}>{album.title}</a> : <strong>{album.title}</strong>}
      {album.artist && album.artist !== entry.artist.name && <span> {album.artist}</span>}
      {rest.length > 0 && (
        <ul>
          {rest.map((item) => {
            const other = outsideLinkProps(item.link);
            return (
              <li key={item.id}>
                {other ? <a {...other}>{item.album?.title}</a> : item.album?.title} <span className="page-note">{item.album?.type}</span>
              </li>
            );
          })}
        </ul>
      )}
      {album.inLibrary?.id ? (
        <>
          <button
            type="button"
            className="button"
            onClick={async () => {
              try {
                const answer = await api.album(album.inLibrary.id);
                getPlayer().playTracks(answer?.tracks ?? [], 0, { type: "album", id: album.inLibrary.id });
              } catch (error) {
                toast(errorText(error), "error");
              }
            }}
          >
            Play
          </button>
          <Link to={`/albums/${encodeURIComponent(album.inLibrary.id)}`}>Open</Link>
        </>
      ) : (
        <>
          {!entry.upcoming && album.mbid && (
            <button type="button" className="button" onClick={() => void toggleAlbumPreviews(client, user?.id ?? null, catalogue)}>
              Preview
            </button>
          )}
          {album.mbid && <WishlistToggle album={catalogue} />}
        </>
      )}
    </article>
  );
}

function VideoEntry({ entry }: { entry: NewsEntry }) {
  const [watching, setWatching] = useState<string | null>(null);
  const info = useQuery(desktopInfoQuery(true));
  const frame = watching ? videoFrameAddress(info.data?.server, watching) : undefined;
  const videos = entry.items.map((item) => item.video ?? {});
  const watch = (id: string) => {
    getPlayer().pause();
    setWatching(id);
  };
  return (
    <article className="news-entry">
      <p>
        <Link to={`/discover/artist/${encodeURIComponent(entry.artist.mbid)}`}>{entry.artist.name}</Link>{" "}
        {videos.length === 1 ? "posted a new video" : `posted ${videos.length} new videos`} <span className="page-note">{newsTime(entry.date)}</span>
      </p>
      {frame && <iframe className="video-frame" src={frame} title={videoTitle(String(videos.find((v) => v.id === watching)?.title ?? ""), entry.artist.name)} allow="autoplay; fullscreen" />}
      <ul className={videos.length === 1 ? "news-videos is-single" : "news-videos"}>
        {videos.map((video) => (
          <li key={video.id}>
            <span className={videos.length === 1 ? "news-video-picture is-large" : "news-video-picture"}>
              {originImage(video.thumbUrl) ? <img src={originImage(video.thumbUrl)} alt="" loading="lazy" /> : <span className="art-placeholder" />}
            </span>
            {videos.length === 1 && <span className="collection-tag">Video</span>}
            <span>{videoTitle(String(video.title ?? ""), entry.artist.name)}</span>
            <button type="button" className="button" onClick={() => watch(video.id)}>
              Watch
            </button>
          </li>
        ))}
      </ul>
    </article>
  );
}

function NewsFeed({ user }: { user: string | null }) {
  const client = useQueryClient();
  const news = useQuery(discoverNewsQuery(user));
  const [show, setShow] = useState<Show>("all");
  const data: Answer = news.data;
  const setOff = async (off: boolean) => {
    try {
      await discover.setNewsOff(off);
      await client.invalidateQueries({ queryKey: discoverKey(user, "following", "news") });
    } catch (error) {
      toast(errorText(error), "error");
    }
  };
  if (news.isPending) return <p className="page-note">Loading news</p>;
  if (news.isError) return <ErrorCard error={news.error} onRetry={() => void news.refetch()} />;
  const menu = (
    <MenuButton
      label="Feed options"
      footer="News comes from MusicBrainz and YouTube."
      items={[{ label: data?.off ? "Turn on news" : "Turn off news", onSelect: () => void setOff(!data?.off) }]}
    />
  );
  if (data?.off)
    return (
      <section className="news-feed" aria-label="News">
        {menu}
        <h2>News is off</h2>
        <p>New releases and videos of the artists you follow aren't looked up for you.</p>
        <button type="button" className="button" onClick={() => void setOff(false)}>
          Turn on news
        </button>
      </section>
    );
  const items: Answer[] = data?.items ?? [];
  const upcoming: Answer[] = data?.upcoming ?? items.filter((item) => item.kind === "upcoming");
  const waiting = Number(data?.waiting ?? 0);
  const listed =
    show === "soon" ? upcoming : show === "releases" ? items.filter((i) => i.kind === "release") : show === "videos" ? items.filter((i) => i.kind === "video") : items;
  const empty =
    show === "soon"
      ? "No albums announced yet by the artists you follow."
      : show === "videos"
        ? `No new videos in the last ${NEWS_MONTHS} months.`
        : `Nothing new from the artists you follow in the last ${NEWS_MONTHS} months.`;
  return (
    <section className="news-feed" aria-label="News">
      <div className="listing-controls">
        <label>
          Show{" "}
          <SelectField value={show} onChange={(event) => setShow(event.target.value as Show)}>
            <option value="all">All</option>
            <option value="releases">Releases</option>
            <option value="soon">Coming soon</option>
            <option value="videos">Videos</option>
          </SelectField>
        </label>
        {menu}
      </div>
      {waiting > 0 && <p className="page-note">Looking up {countLabel(waiting, "artist")} you just followed. This takes a minute or two.</p>}
      {show === "all" && upcoming.length > 0 && (
        <section aria-label="Coming soon">
          <h2>Coming soon</h2>
          <div className="discover-row">
            {upcoming.map((item) => (
              <div key={item.id} className="discover-card">
                <span className="collection-tag">{comingSoonText(String(item.date ?? ""))}</span>
                <strong>{item.album?.title}</strong>
                <span>
                  {item.artist?.name} · {newsDate(String(item.date ?? ""))}
                </span>
                {item.album?.mbid && <WishlistToggle album={{ ...item.album, artist: item.album.artist ?? item.artist?.name }} />}
              </div>
            ))}
          </div>
        </section>
      )}
      {listed.length === 0
        ? waiting === 0 && <p className="page-note">{empty}</p>
        : groupNews(show === "soon" ? listed : listed.filter((i) => show !== "all" || i.kind !== "upcoming")).map((group) => (
            <section key={group.heading} aria-label={group.heading}>
              <h3>{group.heading}</h3>
              {group.entries.map((entry) =>
                entry.kind === "video" ? (
                  <VideoEntry key={`${entry.artist.mbid}-${entry.date}-v`} entry={entry} />
                ) : (
                  <ReleaseEntry key={`${entry.artist.mbid}-${entry.date}-r`} entry={entry} />
                ),
              )}
            </section>
          ))}
    </section>
  );
}

/** The followed artists and their news; reports the number of artists. */
export function FollowingView({ onCount }: { onCount: (count: number | null) => void }) {
  const { user } = useSession();
  const userId = user?.id ?? null;
  const following = useQuery(discoverFollowingQuery(userId));
  const count = following.isSuccess ? (following.data?.artists ?? []).length : null;
  useEffect(() => onCount(count), [count, onCount]);
  if (following.isPending) return <PageLoading />;
  if (following.isError) return <ErrorCard error={following.error} onRetry={() => void following.refetch()} />;
  const artists: Answer[] = following.data?.artists ?? [];
  if (artists.length === 0)
    return (
      <div className="empty-state">
        <h2>You don't follow anyone yet</h2>
        <p>
          Use Follow on an artist in <Link to="/search">Discover</Link>. Their new albums and videos show here.
        </p>
      </div>
    );
  const artistLinks = artists.map((artist) => (
    <li key={artist.mbid}>
      <Link to={`/discover/artist/${encodeURIComponent(artist.mbid)}`}>{artist.name}</Link>
      {artist.inLibrary && <span className="in-library-dot" title="In your library" />}
    </li>
  ));
  return (
    <section className="following-view" aria-label="Following">
      <ul className="following-strip">{artistLinks}</ul>
      <div className="following-layout">
        <NewsFeed user={userId} />
        <aside className="following-side" aria-label="Artists">
          <h2>Artists</h2>
          <ul>{artistLinks}</ul>
          <p>
            Follow more in <Link to="/search">Discover</Link>
          </p>
        </aside>
      </div>
    </section>
  );
}
