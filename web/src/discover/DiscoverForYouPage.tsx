// "For you" at /discover: rows of albums and a grid of artists like the ones the user plays, new
// every day, with "New picks" to reshuffle within the day and "Not interested" to hide a pick.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { EyeOff, Loader2 } from "lucide-react";
import { useState } from "react";
import { Link } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { discoverForYouQuery, discoverKey, hiddenSuggestionsQuery } from "../cache/keys";
import { joinNames } from "../services/format";
import { outsideLinkProps } from "../services/outside_links";
import { toast } from "../services/toast";
import { ErrorCard } from "../ui/ErrorCard";
import { DiscoverAlbumCard, useWishlistIds } from "./DiscoverAlbumCard";
import { isLookupsOff, LOOKUPS_OFF } from "./lookups";
import { AlbumRow } from "./AlbumRow";
import { nextShuffle, readShuffle, type DiscoverAlbum } from "./discover";
import { originImage } from "./StoreList";
import "./discover.css";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

async function hide(client: ReturnType<typeof useQueryClient>, user: string | null, kind: "album" | "artist", mbid: string, name: string) {
  try {
    await api.hideSuggestion({ kind, mbid, name });
    toast(`You won't see ${name} here again.`);
    await client.invalidateQueries({ queryKey: hiddenSuggestionsQuery().queryKey });
    await client.invalidateQueries({ queryKey: discoverKey(user, "for-you") });
  } catch (error) {
    toast(errorText(error), "error");
  }
}

export default function DiscoverForYouPage() {
  useDocumentTitle("For you");
  const { user } = useSession();
  const userId = user?.id ?? null;
  const client = useQueryClient();
  const [shuffle, setShuffle] = useState(() => readShuffle());
  const answer = useQuery(discoverForYouQuery(userId, shuffle));
  const wishlist = useWishlistIds();
  const data: Answer = answer.data;
  // A row whose albums were all hidden is left out.
  const sections: { id: string; title: string; note?: string; albums: DiscoverAlbum[] }[] = (data?.sections ?? []).filter(
    (section: Answer) => Array.isArray(section?.albums) && section.albums.length > 0,
  );
  const artists: Answer[] = data?.artists ?? [];
  const nothingLike: string[] = data?.nothingLike ?? [];
  const loadingNew = answer.isPlaceholderData && answer.isFetching;

  let body: React.ReactNode;
  const loadingText = (
    <div className="discover-loading">
      <p>Finding music like yours…</p>
      <p className="page-note">The first time can take a minute. This page fills in by itself.</p>
    </div>
  );
  if (answer.isPending) body = loadingText;
  else if (answer.isError) body = isLookupsOff(answer.error) ? <p className="page-note">{LOOKUPS_OFF}</p> : <ErrorCard error={answer.error} onRetry={() => void answer.refetch()} />;
  else if (data?.noSeeds)
    body = (
      <div className="empty-state">
        <h2>Nothing to go on yet</h2>
        <p>Play some music, favorite an artist or follow one, and For you fills in.</p>
        <Link className="button" to="/search">
          Find new music
        </Link>
      </div>
    );
  else if (sections.length === 0 && artists.length === 0)
    body = data?.pending ? loadingText : <p className="page-note">Nothing new to suggest right now. Play more, and look again tomorrow.</p>;
  else
    body = (
      <>
        {nothingLike.length > 0 && (
          <p className="page-note">No row for {joinNames(nothingLike)} yet: ListenBrainz doesn't know artists like them.</p>
        )}
        {sections.map((section, sectionIndex) => (
          <AlbumRow key={section.id} title={section.title} note={section.note} count={section.albums.length}>
            {section.albums.map((album, index) => (
              <DiscoverAlbumCard
                key={album.mbid}
                album={album}
                heart
                onWishlist={wishlist.has(album.mbid)}
                onHide={() => void hide(client, userId, "album", album.mbid, `${album.title} by ${album.artist}`)}
                eager={sectionIndex === 0 && index < 6}
              />
            ))}
          </AlbumRow>
        ))}
        {artists.length > 0 && (
          <section className="discover-section" aria-label="Artists you might like">
            <header className="section-heading">
              <h2>Artists you might like</h2>
              <span className="page-note">Not in your library yet</span>
            </header>
            <div className="discover-artists">
              {artists.map((artist) => {
                const picture = originImage(artist.imageUrl);
                return (
                  <div key={artist.mbid} className="discover-artist">
                    <Link to={`/discover/artist/${encodeURIComponent(artist.mbid)}`}>
                      {picture ? <img src={picture} alt="" loading="lazy" /> : <span className="art-placeholder" />}
                      <strong>{artist.name}</strong>
                    </Link>
                    {artist.because && <span className="page-note">Like {artist.because}</span>}
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={`Not interested in ${artist.name}`}
                      onClick={() => void hide(client, userId, "artist", artist.mbid, artist.name)}
                    >
                      <EyeOff size={16} aria-hidden="true" />
                    </button>
                  </div>
                );
              })}
            </div>
          </section>
        )}
        {data?.pending && <p className="page-note">Still finding more. This page fills in by itself.</p>}
        <p className="discover-footnote">
          From what you play in Sonvella. Similar artists and their most played albums from{" "}
          <a {...outsideLinkProps("https://listenbrainz.org/")}>ListenBrainz</a>, which is sent artist ids only, nothing about you.
        </p>
      </>
    );

  return (
    <section className="page discover-for-you">
      <header className="page-head">
        <h1 className="page-title">For you</h1>
        <p className="page-note">Music you don't have yet, by artists like the ones you play lately. New picks every day.</p>
        {data && !data.noSeeds && (
          <button type="button" className="button" disabled={loadingNew} onClick={() => setShuffle(nextShuffle(shuffle))}>
            {loadingNew && <Loader2 size={16} className="spin" aria-hidden="true" />}
            New picks
          </button>
        )}
      </header>
      {body}
    </section>
  );
}
