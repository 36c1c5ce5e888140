// The listening statistics page: a period dial and the dot-matrix panels of what the user played
// in that period. The service counts the plays; the page asks for the figures and draws them.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { Link } from "react-router";
import { media } from "../api/media";
import { useDocumentTitle } from "../app/document_title";
import { timeZone } from "../services/format";
import { listeningDetailsQuery, listeningQuery } from "../cache/keys";
import {
  countText,
  createWheel,
  dialTakesWheel,
  eraColumns,
  formatShares,
  lastPlayedText,
  listenedText,
  nearestPeriod,
  nextPeriod,
  peakHour,
  PERIODS,
  periodName,
  rangeText,
  readPeriod,
  shortHistory,
  stepPeriod,
  storePeriod,
  type Bucket,
  type Period,
} from "./listening";
import "./listening.css";

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const TEMPO_SAMPLE: Record<Period, number> = { week: 104, month: 111, year: 116, all: 118 };

function Segments({ count, lit, className = "" }: { count: number; lit: number; className?: string }) {
  return (
    <span className={`dots ${className}`} aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <i key={i} className={i < lit ? "is-lit" : ""} />
      ))}
    </span>
  );
}

function Panel({ title, note, children }: { title: string; note?: string; children: React.ReactNode }) {
  return (
    <section className="listening-panel" aria-label={title}>
      <header>
        <h3>{title}</h3>
        {note && <span className="listening-note">{note}</span>}
      </header>
      {children}
    </section>
  );
}

function PeriodDial({ period, onChange }: { period: Period; onChange: (p: Period) => void }) {
  const wheel = useRef(createWheel());
  const press = useRef<{ x: number; y: number; onCap: boolean; moved: boolean } | null>(null);
  const index = PERIODS.findIndex((p) => p.value === period);

  const angleAt = (event: PointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const dx = event.clientX - (box.left + box.width / 2);
    const dy = event.clientY - (box.top + box.height / 2);
    return { angle: (Math.atan2(dx, -dy) * 180) / Math.PI, distance: Math.hypot(dx, dy), radius: box.width / 4 };
  };
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const { distance, radius } = angleAt(event);
    press.current = { x: event.clientX, y: event.clientY, onCap: distance <= radius + 2, moved: false };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const at = press.current;
    if (!at) return;
    if (Math.hypot(event.clientX - at.x, event.clientY - at.y) > 4) at.moved = true;
    if (at.moved) onChange(nearestPeriod(angleAt(event).angle));
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    const at = press.current;
    press.current = null;
    if (!at || at.moved) return;
    onChange(at.onCap ? nextPeriod(period) : nearestPeriod(angleAt(event).angle));
  };
  // React listens to the wheel passively, so the dial listens itself to keep a turn from scrolling
  // the page; the latest period and change come through a ref.
  const dial = useRef<HTMLDivElement>(null);
  const latest = useRef({ period, onChange });
  latest.current = { period, onChange };
  useEffect(() => {
    const element = dial.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const { period: now, onChange: change } = latest.current;
      if (!dialTakesWheel(now, event.deltaX, event.deltaY)) return;
      event.preventDefault();
      const step = wheel.current(event.deltaX, event.deltaY, event.deltaMode === WheelEvent.DOM_DELTA_LINE);
      if (step !== 0) change(stepPeriod(now, step));
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const moves: Record<string, () => Period> = {
      ArrowRight: () => stepPeriod(period, 1),
      ArrowUp: () => stepPeriod(period, 1),
      ArrowLeft: () => stepPeriod(period, -1),
      ArrowDown: () => stepPeriod(period, -1),
      End: () => "all",
      Home: () => "week",
      Enter: () => nextPeriod(period),
      " ": () => nextPeriod(period),
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    onChange(move());
  };
  const ticks = [];
  for (let angle = -60; angle <= 60; angle += 5) {
    const major = PERIODS.some((p) => p.angle === angle);
    ticks.push(<i key={angle} className={major ? "tick is-major" : "tick"} style={{ transform: `rotate(${angle}deg)` }} />);
  }
  return (
    <div
      ref={dial}
      className="period-dial"
      role="slider"
      tabIndex={0}
      aria-label="Period"
      aria-valuemin={0}
      aria-valuemax={3}
      aria-valuenow={index}
      aria-valuetext={periodName(period)}
      title="Period: click or turn it, scroll over it or use the arrow keys"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onKeyDown={onKeyDown}
    >
      {ticks}
      {PERIODS.map((p) => (
        <span key={p.value} className={p.value === period ? "dial-label is-on" : "dial-label"} data-angle={p.angle}>
          {p.label}
        </span>
      ))}
      <span className="dial-knob" style={{ transform: `rotate(${PERIODS[index].angle}deg)` }} />
    </div>
  );
}

function Activity({ buckets, unit }: { buckets: Bucket[]; unit: "day" | "month" | "year" }) {
  const largest = Math.max(0, ...buckets.map((b) => b.seconds));
  const title = unit === "day" ? "By day" : unit === "month" ? "By month" : "By year";
  const columns = buckets.length > 0 ? buckets : Array.from({ length: 7 }, () => null);
  return (
    <Panel title="Activity" note={title}>
      <div className="activity">
        {columns.map((bucket, i) => (
          <span key={i} className="activity-column" title={bucket ? `${bucket.start}: ${listenedText(bucket.seconds)}` : undefined}>
            <Segments count={12} lit={bucket && largest > 0 ? Math.round((bucket.seconds / largest) * 12) : 0} className="is-column" />
          </span>
        ))}
      </div>
    </Panel>
  );
}

export default function ListeningPage() {
  useDocumentTitle("Listening");
  const [period, setPeriod] = useState<Period>(() => readPeriod());
  const zone = timeZone();
  const change = (next: Period) => {
    storePeriod(next);
    setPeriod(next);
  };
  const summary = useQuery(listeningQuery(zone, period));
  const details = useQuery(listeningDetailsQuery(zone, period));
  const data: Answer = summary.data;
  const more: Answer = details.data;
  const buckets: Bucket[] = Array.isArray(data?.buckets) ? data.buckets : [];
  const shortAllTime = period === "all" && summary.data !== undefined && buckets.length < 2;
  const year = useQuery({ ...listeningQuery(zone, "year"), enabled: shortAllTime });
  const yearBuckets: Bucket[] = Array.isArray((year.data as Answer)?.buckets) ? (year.data as Answer).buckets : [];

  let shown = buckets;
  let rangeBuckets = buckets;
  let unit: "day" | "month" | "year" = period === "all" ? "year" : period === "year" ? "month" : "day";
  if (shortAllTime && yearBuckets.length > 0) {
    const history = shortHistory(yearBuckets);
    shown = history.shown;
    rangeBuckets = history.range;
    unit = "month";
  }
  const total = data?.total ?? data?.week;
  const hours: number[] = Array.isArray(more?.hours) ? more.hours : [];
  const peak = hours.some((h) => h > 0) ? peakHour(hours) : null;
  const genres: { name: string; seconds: number }[] = more?.genres ?? [];
  const shares = formatShares(more?.formats);
  const decades = eraColumns(Array.isArray(more?.decades) ? more.decades : []);
  const calendar: { date: string; seconds: number }[] = more?.calendar ?? [];
  const topArtists: Answer[] = more?.topArtists ?? [];
  const onRepeat: Answer = more?.topTracks?.[0];
  const topAlbum: Answer = more?.topAlbums?.[0];

  return (
    <section className="page listening-page">
      <header className="listening-head">
        <h1 className="page-title">Listening</h1>
        <PeriodDial period={period} onChange={change} />
        <div className="listening-period">
          <strong>{periodName(period)}</strong>
          <span className="listening-range">{rangeText(rangeBuckets, unit === "year" ? "year" : unit)}</span>
        </div>
      </header>
      <div className="listening-grid">
        <Panel title="Totals">
          <dl className="readouts">
            <div><dt>Listened</dt><dd>{listenedText(total?.seconds)}</dd></div>
            <div><dt>Plays</dt><dd>{countText(total?.plays)}</dd></div>
            <div><dt>Day streak</dt><dd>{countText(data?.streak)}</dd></div>
            <div><dt>Albums</dt><dd>{countText(more?.albums)}</dd></div>
          </dl>
        </Panel>
        {summary.data !== undefined && <Activity buckets={shown} unit={unit} />}
        {genres.length > 0 && (
          <Panel title="Genres" note={`Top ${genres.length}`}>
            <ul className="genre-bars">
              {genres.map((g) => (
                <li key={g.name}>
                  <span>{g.name}</span>
                  <Segments count={24} lit={Math.round((g.seconds / genres[0].seconds) * 24)} />
                  <span>{shares.total > 0 ? Math.round((g.seconds / shares.total) * 100) : 0}%</span>
                </li>
              ))}
            </ul>
          </Panel>
        )}
        {peak && (
          <Panel title="Listening clock" note={peak.note}>
            <div className="listening-clock">
              {hours.map((seconds, hour) => {
                const root = Math.sqrt(seconds / hours[peak.hour]);
                return (
                  <i
                    key={hour}
                    className={root >= 0.7 ? "is-lit" : ""}
                    style={{ height: `${5 + 50 * root}px`, transform: `rotate(${hour * 15}deg)` }}
                  />
                );
              })}
              <span className="clock-peak">{peak.label}</span>
            </div>
          </Panel>
        )}
        <Panel title="Tempo" note="Avg BPM">
          <span className="sample-mark" title="Tempo isn't measured yet: this is an example">SAMPLE</span>
          <span className="tempo-gauge" role="meter" aria-label="Avg BPM" aria-valuemin={60} aria-valuemax={200} aria-valuenow={TEMPO_SAMPLE[period]}>
            <Segments count={28} lit={Math.round(((TEMPO_SAMPLE[period] - 60) / 140) * 28)} />
            <span className="readout">{TEMPO_SAMPLE[period]}</span>
          </span>
        </Panel>
        {shares.total > 0 && (
          <Panel title="Signal" note={`Hi-res ${listenedText(more.formats.hires ?? 0)}`}>
            <span className="dots signal" aria-hidden="true">
              {Array.from({ length: 48 }, (_, i) => {
                const at = (i / 48) * 100;
                const kind = at < shares.hires ? "is-hires" : at < shares.hires + shares.cd ? "is-cd" : "is-lossy";
                return <i key={i} className={kind} />;
              })}
            </span>
            <p className="legend">
              Hi-res {shares.hires}% · CD {shares.cd}% · Lossy {shares.lossy}%
            </p>
          </Panel>
        )}
        {decades.length > 0 && (
          <Panel title="Era" note={more?.year ? `Listening age ${more.year}` : undefined}>
            <div className="era">
              {decades.map((d) => (
                <span key={d.decade} title={`${d.decade}s`}>
                  <Segments count={10} lit={Math.round((d.seconds / Math.max(1, ...decades.map((x) => x.seconds))) * 10)} className="is-column" />
                  <small>{String(d.decade).slice(-2)}s</small>
                </span>
              ))}
            </div>
          </Panel>
        )}
        {calendar.length > 0 && (
          <Panel title="Streak" note={data ? `${countText(data.streak)} days` : "12 weeks"}>
            <div className="streak-calendar">
              {calendar.map((day) => {
                const largest = Math.max(...calendar.map((d) => d.seconds));
                const opacity = day.seconds > 0 ? 0.3 + 0.7 * (day.seconds / largest) : 0;
                return (
                  <i
                    key={day.date}
                    className={day.seconds > 0 ? "is-lit" : ""}
                    style={day.seconds > 0 ? { opacity } : undefined}
                    title={`${day.date}: ${day.seconds > 0 ? listenedText(day.seconds) : "nothing"}`}
                  />
                );
              })}
            </div>
          </Panel>
        )}
        {topArtists.length > 0 && (
          <Panel title="Top artists" note="Plays">
            <ol className="top-artists">
              {topArtists.map((artist, i) => (
                <li key={artist.id ?? i}>
                  <span className="rank">{String(i + 1).padStart(2, "0")}</span>
                  {artist.hasArt && artist.artAlbumId ? (
                    <img src={media.artUrl(artist.artAlbumId, 64, artist.artVersion)} alt="" loading="lazy" />
                  ) : (
                    <span className="art-placeholder" />
                  )}
                  {artist.id ? <Link to={`/artists/${encodeURIComponent(artist.id)}`}>{artist.name}</Link> : <span>{artist.name}</span>}
                  <span className="plays">{countText(artist.plays)}</span>
                </li>
              ))}
            </ol>
          </Panel>
        )}
        {onRepeat && (
          <Panel title="On repeat" note={onRepeat.badge || `${countText(onRepeat.plays)}×`}>
            <Link className="on-repeat" to={`/albums/${encodeURIComponent(onRepeat.albumId)}`}>
              {onRepeat.hasArt ? (
                <img src={media.artUrl(onRepeat.albumId, 128, onRepeat.artVersion)} alt="" loading="lazy" />
              ) : (
                <span className="art-placeholder" />
              )}
              <strong>{onRepeat.title}</strong>
              <span>{onRepeat.artist}</span>
              <span>
                {onRepeat.album}
                {onRepeat.year ? ` · ${onRepeat.year}` : ""}
              </span>
            </Link>
            <dl className="readouts">
              <div><dt>Plays</dt><dd>{countText(onRepeat.plays)}</dd></div>
              <div><dt>Listened</dt><dd>{listenedText(onRepeat.seconds)}</dd></div>
              <div><dt>Last played</dt><dd>{lastPlayedText(onRepeat.lastPlayed)}</dd></div>
            </dl>
          </Panel>
        )}
        {topAlbum ? (
          <Panel title="Top album" note={topAlbum.badge || undefined}>
            <Link to={`/albums/${encodeURIComponent(topAlbum.id)}`}>
              <strong>{topAlbum.name}</strong> <span>{topAlbum.artist}</span>
            </Link>
            <dl className="readouts">
              <div><dt>Plays</dt><dd>{countText(topAlbum.plays)}</dd></div>
              <div><dt>Listened</dt><dd>{listenedText(topAlbum.seconds)}</dd></div>
              <div><dt>Songs</dt><dd>{countText(topAlbum.songsPlayed)}</dd></div>
            </dl>
          </Panel>
        ) : (
          data?.topAlbum && (
            <Panel title="Top album" note={`${countText(data.topAlbum.plays)}×`}>
              <Link to={`/albums/${encodeURIComponent(data.topAlbum.id)}`}>
                <strong>{data.topAlbum.name}</strong> <span>{data.topAlbum.artist}</span>
              </Link>
              <dl className="readouts">
                <div><dt>Plays</dt><dd>{countText(data.topAlbum.plays)}</dd></div>
              </dl>
            </Panel>
          )
        )}
      </div>
    </section>
  );
}
