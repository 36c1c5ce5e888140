// The home page of a user with online storage: a greeting with the library's size, a small
// listening readout, "Get started" for new users, shelves of albums and the day-by-day history.
import { useInfiniteQuery, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { CircleCheck, X } from "lucide-react";
import { useState } from "react";
import { Link, useNavigate } from "react-router";
import { errorText } from "../api/client";
import { artUrl } from "../api/media";
import { api } from "../api/methods";
import { useDocumentTitle } from "../app/document_title";
import { useSession } from "../app/session";
import { libraryRefresh } from "../cache/invalidation";
import {
  albumsQuery,
  devicesQuery,
  historyQuery,
  householdQuery,
  kestlePicksQuery,
  libraryFoldersQuery,
  listeningQuery,
  sampleSongsQuery,
  statsQuery,
  subsonicQuery,
} from "../cache/keys";
import { loadRecentlyPlayed, ownServerHost } from "../own/connection";
import { listenedText } from "../listening/listening";
import { clockTime, countLabel, dayLabel, formatSize, localDate, timeZone } from "../services/format";
import { storage } from "../services/storage";
import { toast } from "../services/toast";
import { EmptyState, SelectField } from "../ui/blocks";
import { ErrorCard } from "../ui/ErrorCard";
import { PageLoading } from "../ui/loading";
import { AlbumShelf, type AlbumRecord } from "./AlbumCard";
import { LocalChip, OwnerChip } from "./chips";
import { DiscoverBrowseSections, MadeForYouShelf } from "./discover_slots";
import {
  doneSteps,
  getStartedKey,
  greetingName,
  HOME_PERIOD_KEY,
  HOME_PERIODS,
  lastPlayedAlbums,
  libraryFigures,
  picksNote,
  readHomePeriod,
  type HomePeriod,
  type StepId,
} from "./home_facts";
import { useAddFolder, useNearView } from "./hooks";
import { NeedsAttentionLink } from "../edit/NeedsAttentionLink";
import { fromKey } from "./library_from";
import { LocalLibraryNotice } from "./LocalLibraryNotice";

const PICKS_KEY = "sonvella.home.picks";
const FIND_MUSIC_KEY = "sonvella.home.findMusic";

function Readout({ period, onPeriod, figures }: { period: HomePeriod; onPeriod: (p: HomePeriod) => void; figures: { seconds: number; plays: number; streak: number } }) {
  const phrase = HOME_PERIODS.find((entry) => entry.value === period)!.phrase;
  return (
    <div className="home-readout">
      <SelectField aria-label="Listening period" value={period} onChange={(event) => onPeriod(event.target.value as HomePeriod)}>
        {HOME_PERIODS.map((entry) => (
          <option key={entry.value} value={entry.value}>
            {entry.label}
          </option>
        ))}
      </SelectField>
      <Link
        to="/listening"
        title="All stats"
        className="readout-figures"
        aria-label={`${listenedText(figures.seconds)} listened ${phrase}, ${countLabel(figures.plays, "play")}, ${countLabel(figures.streak, "day")} in a row. All stats`}
      >
        <span>
          <strong>{listenedText(figures.seconds)}</strong> Listened
        </span>
        <span>
          <strong>{figures.plays.toLocaleString("en-US")}</strong> {figures.plays === 1 ? "Play" : "Plays"}
        </span>
        <span>
          <strong>{figures.streak.toLocaleString("en-US")}</strong> Day streak
        </span>
      </Link>
    </div>
  );
}

const STEPS: { id: StepId; title: string; detail: string }[] = [
  { id: "folder", title: "Add your music", detail: "Add the folder where your music lives and play it from this computer right away." },
  { id: "kestle", title: "Put albums in your Kestle", detail: "Pick albums on this computer to play them on your phone and the web, in original quality." },
  { id: "play", title: "Play an album", detail: "Music on this computer plays here. Albums in your Kestle play on all your devices." },
  { id: "phone", title: "Take it with you", detail: "Sign in to the Sonvella app on your phone, or set up any Subsonic app." },
];

function GetStarted({ done, onClose }: { done: Record<StepId, boolean>; onClose: () => void }) {
  const { add, busy } = useAddFolder();
  const count = STEPS.filter((step) => done[step.id]).length;
  const firstUndone = STEPS.find((step) => !done[step.id])?.id;
  const style = (id: StepId) => (id === firstUndone ? "button is-primary is-small" : "button is-small");
  return (
    <section className="get-started" aria-label="Get started">
      <header className="section-heading">
        <div>
          <h2>Get started</h2>
          <p className="section-note">
            {count} of {STEPS.length} done
          </p>
        </div>
        <button type="button" className="icon-button" aria-label="Hide Get started" title="Hide Get started" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <ol className="get-started-steps">
        {STEPS.map((step) =>
          done[step.id] ? (
            <li key={step.id} className="get-started-step is-done">
              <CircleCheck size={16} aria-hidden="true" />
              {step.title}, done
            </li>
          ) : (
            <li key={step.id} className="get-started-step">
              <strong>{step.title}</strong>
              <p>{step.detail}</p>
              <div className="get-started-actions">
                {step.id === "folder" && (
                  <>
                    <Link className="button is-small" to="/upload">
                      Upload
                    </Link>
                    <button type="button" className={style("folder")} disabled={busy} onClick={() => void add()}>
                      Add a folder
                    </button>
                  </>
                )}
                {step.id === "kestle" && (
                  <Link className={style("kestle")} to="/library?type=albums&place=computer">
                    Choose albums
                  </Link>
                )}
                {step.id === "play" && (
                  <Link className={style("play")} to="/library?type=albums">
                    Albums
                  </Link>
                )}
                {step.id === "phone" && (
                  <Link className={style("phone")} to="/settings/devices">
                    Set up
                  </Link>
                )}
              </div>
            </li>
          ),
        )}
      </ol>
    </section>
  );
}

function SampleSongs({ asLink }: { asLink: boolean }) {
  const client = useQueryClient();
  const samples = useQuery(sampleSongsQuery());
  const add = useMutation({
    mutationFn: () => api.addSampleSongs(),
    onSuccess: (answer: { added?: number; overQuota?: number } | undefined) => {
      void libraryRefresh(client);
      const added = Number(answer?.added ?? 0);
      if (Number(answer?.overQuota ?? 0) > 0) toast("The sample songs don’t fit in your space.", "error");
      else if (added > 0) toast(`Added ${countLabel(added, "sample song")}. Delete them any time.`);
      else toast("You have the sample songs already.");
    },
    onError: (error) => toast(errorText(error), "error"),
  });
  const songs = Number(samples.data?.songs ?? 0);
  if (songs <= 0) return null;
  const tip = `${countLabel(songs, "song")}, ${formatSize(Number(samples.data?.bytes ?? 0))} of your space`;
  const label = add.isPending ? (asLink ? "adding sample songs…" : "Adding…") : asLink ? "add sample songs" : "Add sample songs";
  return (
    <button type="button" className={asLink ? "link-button" : "button"} title={tip} disabled={add.isPending} onClick={() => add.mutate()}>
      {label}
    </button>
  );
}

interface HistoryEntry {
  album: AlbumRecord & { lastPlayedAt?: string };
  plays?: number;
  lastPlayedAt?: string;
}

function RecentlyPlayed({ tz }: { tz: string }) {
  const history = useInfiniteQuery(historyQuery(tz));
  const days = (history.data?.pages ?? []).flatMap((page) => (page?.days ?? []) as { date: string; albums: HistoryEntry[] }[]);
  const more = () => {
    if (history.hasNextPage && !history.isFetchingNextPage) void history.fetchNextPage();
  };
  const marker = useNearView(more, Boolean(history.hasNextPage), 800);
  const today = localDate();
  if (history.isPending) return null;
  return (
    <section className="home-section" aria-label="Recently played">
      <h2>Recently played</h2>
      {days.length === 0 ? (
        <>
          <p>
            <strong>Nothing played yet</strong>
          </p>
          <p className="page-note">What you play shows up here, day by day.</p>
        </>
      ) : (
        days.map((day) => (
          <section key={day.date} className="history-day">
            <h3>
              {dayLabel(day.date, today)}{" "}
              <span className="page-note">{countLabel(day.albums.reduce((sum, entry) => sum + (entry.plays ?? 0), 0), "play")}</span>
            </h3>
            <ul className="history-albums">
              {day.albums.map((entry) => (
                <li key={entry.album.id}>
                  {entry.album.hasArt === false ? (
                    <span className="song-art cover-placeholder" aria-hidden="true" />
                  ) : (
                    <img className="song-art" src={artUrl(entry.album.id, 64, entry.album.artVersion)} alt="" loading="lazy" />
                  )}
                  <Link to={`/albums/${encodeURIComponent(entry.album.id)}`}>{entry.album.name}</Link>
                  <span className="page-note">{entry.album.artist}</span>
                  <OwnerChip owner={entry.album.owner} />
                  <LocalChip place={entry.album.place} compact />
                  <span className="page-note">×{entry.plays ?? 1}</span>
                  {(entry.lastPlayedAt ?? entry.album.lastPlayedAt) && (
                    <span className="page-note">{clockTime(String(entry.lastPlayedAt ?? entry.album.lastPlayedAt))}</span>
                  )}
                </li>
              ))}
            </ul>
          </section>
        ))
      )}
      {history.hasNextPage ? (
        <div ref={marker}>
          <button type="button" className="button" disabled={history.isFetchingNextPage} onClick={more}>
            Show earlier days
          </button>
        </div>
      ) : (
        days.length > 0 && <p className="page-note">That’s the start of your history</p>
      )}
    </section>
  );
}

/** With an own server: its recently played and recently added albums. */
function OwnHomePage() {
  const { user } = useSession();
  useDocumentTitle("Home");
  const recent = useQuery(albumsQuery("recent", "all", null, null, null));
  const played = useQuery({ queryKey: ["own", "recentlyPlayed"], queryFn: () => loadRecentlyPlayed(), staleTime: 0 });
  if (recent.isPending) return <PageLoading />;
  if (recent.isError) return <ErrorCard error={recent.error} onRetry={() => void recent.refetch()} />;
  const albums = (recent.data ?? []) as AlbumRecord[];
  const playedAlbums = (played.data ?? []) as AlbumRecord[];
  const server = ownServerHost().replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
  return (
    <section className="page home-page">
      <h2 className="page-title">Hi {user?.username ?? ""}</h2>
      <p className="page-note">{[countLabel(albums.length, "album"), server].filter(Boolean).join(" · ")}</p>
      {albums.length === 0 ? (
        <EmptyState title="No music on your server yet">
          <p>Albums you add to {server} show up here.</p>
        </EmptyState>
      ) : (
        <>
          {playedAlbums.length > 0 && (
            <section className="home-section" aria-label="Recently played">
              <h2>Recently played</h2>
              <AlbumShelf albums={playedAlbums} />
            </section>
          )}
          <section className="home-section" aria-label="Recently added">
            <header className="section-heading">
              <h2>Recently added</h2>
              <Link to="/library?type=albums&sort=recent">See all</Link>
            </header>
            <AlbumShelf albums={albums.slice(0, 18)} />
          </section>
        </>
      )}
    </section>
  );
}

export function HomePage() {
  const { own } = useSession();
  return own ? <OwnHomePage /> : <StorageHomePage />;
}

function StorageHomePage() {
  const { user } = useSession();
  const navigate = useNavigate();
  useDocumentTitle("Home");
  const tz = timeZone();
  const [period, setPeriod] = useState<HomePeriod>(() => readHomePeriod(storage.get(HOME_PERIOD_KEY)));
  const [closed, setClosed] = useState(() => (user ? storage.get(getStartedKey(user.id)) === "1" : false));
  const [picksShown, setPicksShown] = useState(() => storage.get(PICKS_KEY) !== "off");
  const findMusicShown = storage.get(FIND_MUSIC_KEY) !== "off";

  const stats = useQuery(statsQuery());
  const recent = useQuery(albumsQuery("recent", "mine", null, null, null));
  const household = useQuery(albumsQuery("recent", "household", 12, null, null));
  const householdState = useQuery(householdQuery());
  const listening = useQuery(listeningQuery(tz, period));
  const allTime = useQuery(listeningQuery(tz, "all"));
  const history = useInfiniteQuery(historyQuery(tz));
  const devices = useQuery(devicesQuery());
  const subsonic = useQuery(subsonicQuery());
  const folders = useQuery(libraryFoldersQuery());
  const picks = useQuery({ ...kestlePicksQuery(), enabled: picksShown });

  if (recent.isPending || stats.isPending) return <PageLoading />;
  if (recent.isError) return <ErrorCard error={recent.error} onRetry={() => void recent.refetch()} />;

  const recentAlbums = (recent.data ?? []) as AlbumRecord[];
  const householdAlbums = householdState.data?.household ? ((household.data ?? []) as AlbumRecord[]) : [];
  const hasAlbums = recentAlbums.length > 0 || householdAlbums.length > 0;
  const figuresOf = (answer: { total?: { seconds?: number; plays?: number }; week?: { seconds?: number; plays?: number }; streak?: number } | undefined) => {
    const totals = answer?.total ?? answer?.week ?? {};
    return { seconds: Number(totals.seconds ?? 0), plays: Number(totals.plays ?? 0), streak: Number(answer?.streak ?? 0) };
  };
  const allPlays = figuresOf(allTime.data).plays;
  const statsData = stats.data ?? {};
  const figures = libraryFigures(statsData, recentAlbums as (AlbumRecord & { trackCount?: number })[]);
  const sourcesAnswered = [stats, allTime, devices, subsonic, folders].every((query) => !query.isPending);
  const done = doneSteps({
    hasFolder: Array.isArray(folders.data) && folders.data.length > 0,
    uploadedTracks: Number(statsData.uploadedTracks ?? 0),
    allTimePlays: allPlays,
    hasPhone: ((devices.data?.devices ?? []) as { platform?: string }[]).some((d) => d.platform === "ios" || d.platform === "android"),
    hasAppPassword: Boolean(subsonic.data?.hasAppPassword ?? subsonic.data?.appPassword),
  });
  const gettingStarted = sourcesAnswered && !closed && Object.values(done).some((value) => !value);
  const firstDays = (history.data?.pages[0]?.days ?? []) as Parameters<typeof lastPlayedAlbums>[0];
  const lastPlayed = lastPlayedAlbums<AlbumRecord>(firstDays);
  const pickedAlbums = (picks.data?.albums ?? []) as AlbumRecord[];

  const changePeriod = (next: HomePeriod) => {
    storage.set(HOME_PERIOD_KEY, next);
    setPeriod(next);
  };

  return (
    <section className="page home-page">
      <LocalLibraryNotice />
      <header className="page-header">
        <div>
          <h2 className="page-title">Hi {greetingName(user?.username ?? "")}</h2>
          {figures.tracks > 0 && (
            <p className="page-note">
              {[
                countLabel(figures.albums, "album"),
                countLabel(figures.artists, "artist"),
                countLabel(figures.tracks, "track"),
                formatSize(figures.usedBytes),
              ].join(" · ")}
            </p>
          )}
        </div>
        <NeedsAttentionLink />
        {hasAlbums && listening.data && allPlays > 0 && (
          <Readout period={period} onPeriod={changePeriod} figures={figuresOf(listening.data)} />
        )}
      </header>

      {gettingStarted && (
        <GetStarted
          done={done}
          onClose={() => {
            if (user) storage.set(getStartedKey(user.id), "1");
            setClosed(true);
          }}
        />
      )}

      {hasAlbums && lastPlayed.length > 0 && (
        <section className="home-section" aria-label="Last played">
          <h2>Last played</h2>
          <AlbumShelf albums={lastPlayed} />
        </section>
      )}

      {!hasAlbums && (
        <section className="home-section home-empty" aria-label="Your library is empty">
          {gettingStarted ? (
            <p className="page-note">
              Or find something new, with where to buy it. <SampleSongs asLink />
            </p>
          ) : (
            <>
              <h2>Your library is empty</h2>
              <p>Bring in your music, in original quality. Or find something new, with where to buy it.</p>
              <div className="page-actions">
                <Link className="button is-primary" to="/upload">
                  Upload music
                </Link>
                <Link className="button" to="/search">
                  Discover
                </Link>
                <SampleSongs asLink={false} />
              </div>
            </>
          )}
          {findMusicShown && <DiscoverBrowseSections limit={2} />}
        </section>
      )}

      {recentAlbums.length > 0 && (
        <section className="home-section" aria-label="Recently added">
          <header className="section-heading">
            <h2>Recently added</h2>
            <Link to="/library?type=albums&sort=recent">See all</Link>
          </header>
          <AlbumShelf albums={recentAlbums.slice(0, 18)} />
        </section>
      )}

      {picksShown && pickedAlbums.length > 0 && (
        <section className="home-section" aria-label="Picked for you">
          <header className="section-heading">
            <div>
              <h2>Picked for you</h2>
              <p className="section-note">{picksNote(picks.data?.basedOn)}</p>
            </div>
            <button
              type="button"
              className="button is-quiet is-small"
              onClick={() => {
                storage.set(PICKS_KEY, "off");
                setPicksShown(false);
                toast("Picked for you is hidden. Show it again in Settings, Preferences.");
              }}
            >
              Hide
            </button>
          </header>
          <AlbumShelf albums={pickedAlbums} />
        </section>
      )}

      {hasAlbums && <MadeForYouShelf />}

      {findMusicShown && recentAlbums.length > 0 && recentAlbums.length < 8 && (
        <section className="home-section" aria-label="Find more music">
          <header className="section-heading">
            <div>
              <h2>Find more music</h2>
              <p className="section-note">
                New this week, with where to buy it. Or <Link to="/upload">upload the rest of your music</Link>.
              </p>
            </div>
            <Link to="/search">Browse</Link>
          </header>
          <DiscoverBrowseSections limit={1} />
        </section>
      )}

      {householdAlbums.length > 0 && (
        <section className="home-section" aria-label="Household">
          <header className="section-heading">
            <div>
              <h2>Household</h2>
              <p className="section-note">Shared with you to listen to.</p>
            </div>
            <button
              type="button"
              className="link-button"
              onClick={() => {
                if (user) storage.set(fromKey(user.id), "household");
                navigate("/library?type=albums&sort=recent");
              }}
            >
              See all
            </button>
          </header>
          <AlbumShelf albums={householdAlbums} />
        </section>
      )}

      {hasAlbums && <RecentlyPlayed tz={tz} />}
    </section>
  );
}

export default HomePage;
