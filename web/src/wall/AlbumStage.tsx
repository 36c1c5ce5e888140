// One album on a stage over the wall: a CD case that opens once its artwork has loaded, with the
// disc that plays the album, the album's scanned artwork below it, and the tracks beside it.
import { useQuery } from "@tanstack/react-query";
import { ListMusic, ListPlus, MicVocal, Pause, Play, Radio, Shuffle, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { withSize } from "../api/media";
import { albumQuery } from "../cache/keys";
import { FavoriteButton, useSourceState } from "../library/buttons";
import { useMenuContext } from "../library/menu_context";
import { songMenuItems, type Song } from "../library/song_menu";
import { getPlayer, shuffleTracks, usePlayerState, type PlayerTrack } from "../player";
import { playerTakesEscape } from "../player/panel_escape";
import { currentItem } from "../player/queue";
import { formatClock, formatDuration } from "../services/format";
import { storage } from "../services/storage";
import { MenuButton } from "../ui/MenuButton";
import { AlbumMatchedLine, AlbumMatchParts } from "../edit/AlbumMatchParts";
import { isLocal } from "../library/song_menu";
import { countStage } from "./stage_count";
import { bookletAddress, caseScans, editionLine, insideScan, scanPieces, watchBooklet, type BookletState, type ScanPiece } from "./booklet";
import { coverColour, discInk, fallbackColour } from "./cover_colour";
import { useStageMenu } from "./stage_menu";
import { LyricsStagePanel, PANEL_LABELS, PlaylistStagePanel, RadioStagePanel, stagePanels, type StagePanelName } from "./StagePanels";
import { RetryingImage } from "./RetryingImage";
import { ArtworkRow } from "./ArtworkRow";
import type { StripPlace } from "./strip_gesture";
import { centredScroll } from "./strip_row";
import { reducedMotion } from "./WallView";
import { textHue } from "./wall_geometry";
import type { WallItem } from "./wall_items";

const TRACKS_KEY = "sonvella.wall.tracks";
const PANEL_ICONS = { playlist: ListPlus, lyrics: MicVocal, radio: Radio, tracks: ListMusic };
const OPEN_AFTER_MS = 450;
const OPEN_AT_LATEST_MS = 8000;

interface StageTrack extends PlayerTrack {
  discNo?: number | null;
  trackNo?: number | null;
}

/** "{n tracks}, {m} min" and the other credits that are known. */
export function albumCredits(album: WallItem, tracks: readonly StageTrack[]): [string, string][] {
  const credits: [string, string][] = [];
  if (album.year) credits.push(["Released", String(album.year)]);
  if (album.genre) credits.push(["Genre", album.genre]);
  if (album.format) credits.push(["Format", album.format]);
  if (tracks.length > 0) {
    const seconds = tracks.reduce((sum, track) => sum + (track.duration ?? 0), 0);
    const count = `${tracks.length} ${tracks.length === 1 ? "track" : "tracks"}`;
    // Whole minutes, except an album shorter than one, which says its seconds rather than "0 min".
    const length = seconds <= 0 ? "" : seconds < 60 ? formatDuration(seconds) : `${Math.round(seconds / 60)} min`;
    credits.push(["Length", length ? `${count}, ${length}` : count]);
  }
  return credits;
}

/** Tracks grouped by disc, a track without one on disc 1. */
export function tracksByDisc(tracks: readonly StageTrack[]): [number, StageTrack[]][] {
  const discs = new Map<number, StageTrack[]>();
  for (const track of tracks) {
    const disc = track.discNo || 1;
    discs.set(disc, [...(discs.get(disc) ?? []), track]);
  }
  return [...discs].sort((a, b) => a[0] - b[0]);
}

/** The disc's printed ring: written twice when once would fill less than half the circle. */
export function discRing(artist: string, name: string): { text: string; fontSize: number } {
  const circle = 2 * Math.PI * 53;
  const once = `${artist.toUpperCase()}  ·  ${name.toUpperCase()}  ·  `;
  const text = once.length * 5.4 * 0.66 < circle / 2 ? once + once : once;
  return { text, fontSize: Math.min(5.4, (circle * 0.9) / (text.length * 0.66)) };
}

function Disc({ album, colour, scan, tracks }: { album: WallItem; colour: string; scan: string | null; tracks: readonly StageTrack[] }) {
  const source = { type: "album" as const, id: album.id };
  const state = useSourceState(source);
  const ring = discRing(album.artist, album.name);
  const ink = discInk(colour);
  const face = (
    <svg viewBox="0 0 128 128" className="stage-disc-face" aria-hidden="true">
      <circle cx="64" cy="64" r="63" fill={colour} />
      {scan ? (
        <image href={withSize(scan, 500)} x="1" y="1" width="126" height="126" clipPath="circle(63px at 63px 63px)" />
      ) : (
        <>
          <path id={`ring-${album.id}`} d="M 64 11 a 53 53 0 1 1 -0.01 0" fill="none" />
          <text fill={ink} fontSize={ring.fontSize} letterSpacing="0.3">
            <textPath href={`#ring-${album.id}`} textLength={2 * Math.PI * 53 - 1} lengthAdjust="spacing">
              {ring.text}
            </textPath>
          </text>
          {album.year && (
            <text x="64" y="46" textAnchor="middle" fill={ink} fontSize="6">
              {String(album.year).toUpperCase()}
            </text>
          )}
          {album.format && (
            <text x="64" y="88" textAnchor="middle" fill={ink} fontSize="5.5">
              {album.format}
            </text>
          )}
        </>
      )}
      <circle cx="64" cy="64" r="17" fill="rgba(255,255,255,0.18)" />
      <circle cx="64" cy="64" r="7" fill="var(--bg)" />
    </svg>
  );
  if (tracks.length === 0) return <div className="stage-disc">{face}</div>;
  return (
    <button
      type="button"
      className={state === "pause" ? "stage-disc is-spinning" : "stage-disc"}
      aria-label={state === "pause" ? `Pause ${album.name}` : `Play ${album.name}`}
      title={state === "pause" ? "Pause" : "Play the album"}
      onClick={() => {
        if (state === "pause") getPlayer().pause();
        else if (state === "resume") getPlayer().play();
        else getPlayer().playTracks([...tracks], 0, source);
      }}
    >
      {face}
    </button>
  );
}

/** The inside of the lid: the booklet's inside, else a sleeve with the numbered titles. */
function Sleeve({ album, tracks, edition }: { album: WallItem; tracks: readonly StageTrack[]; edition: string | null }) {
  const foot = [album.year, edition, album.format].filter(Boolean).join("  ·  ");
  return (
    <div className={tracks.length > 10 ? "stage-sleeve is-two" : "stage-sleeve"}>
      <ol>
        {tracks.map((track) => (
          <li key={track.id}>{track.title}</li>
        ))}
      </ol>
      {foot && <p className="stage-sleeve-foot">{foot}</p>}
    </div>
  );
}

function TracksPanel({ album, tracks, credits, matchParts }: { album: WallItem; tracks: readonly StageTrack[]; credits: [string, string][]; matchParts: ReactNode }) {
  const source = { type: "album" as const, id: album.id };
  const state = useSourceState(source);
  const currentId = usePlayerState((player) => currentItem(player.queue)?.track.id ?? null);
  const playing = usePlayerState((player) => player.status === "playing" || player.status === "loading");
  const context = useMenuContext();
  const discs = tracksByDisc(tracks);
  return (
    <aside className="stage-panel" aria-label="Tracks">
      <div className="toolbar">
        <button
          type="button"
          className="button is-primary is-small"
          disabled={tracks.length === 0}
          onClick={() => (state === "pause" ? getPlayer().pause() : state === "resume" ? getPlayer().play() : getPlayer().playTracks([...tracks], 0, source))}
        >
          {state === "pause" ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
          {state === "pause" ? "Pause" : "Play the album"}
        </button>
        <button type="button" className="button is-small" disabled={tracks.length === 0} onClick={() => getPlayer().playTracks(shuffleTracks([...tracks]), 0, source)}>
          <Shuffle size={16} aria-hidden="true" />
          Shuffle
        </button>
      </div>
      {discs.map(([disc, list]) => (
        <div key={disc} className="stage-disc-tracks">
          {discs.length > 1 && <h4 className="section-note">Disc {disc}</h4>}
          <ol className="stage-tracks">
            {list.map((track) => {
              const current = track.id === currentId && state !== "play";
              const label = track.artist && track.artist !== album.artist ? `${track.title} · ${track.artist}` : track.title;
              return (
                <li key={track.id} className={current ? "is-current" : undefined}>
                  <button
                    type="button"
                    className="stage-track bare-button"
                    onClick={() => {
                      if (current) return playing ? getPlayer().pause() : getPlayer().play();
                      getPlayer().playTracks([...tracks], tracks.indexOf(track), source);
                    }}
                  >
                    <span className="stage-track-title">{label}</span>
                    <span className="stage-track-time">{formatClock(track.duration ?? 0)}</span>
                  </button>
                  <FavoriteButton type="track" id={track.id} starred={Boolean((track as { starred?: boolean }).starred)} name={track.title} />
                  <MenuButton label={`More for ${track.title}`} items={songMenuItems(track as Song, context)} />
                </li>
              );
            })}
          </ol>
        </div>
      ))}
      {credits.length > 0 && (
        <dl className="stage-credits">
          {credits.map(([term, value]) => (
            <div key={term}>
              <dt>{term}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      )}
      {album.owner && <p className="section-note">From {album.owner.name}, listen only.</p>}
      {matchParts}
    </aside>
  );
}

/** A piece at full size: its small image, already loaded, stands in until the full one has come. */
function EnlargedPiece({ piece }: { piece: ScanPiece }) {
  const [full, setFull] = useState(false);
  return (
    <span className="stage-enlarged-pair">
      <img className="stage-enlarged-small" src={piece.small} alt={full ? "" : piece.name} />
      <RetryingImage className={full ? "stage-enlarged-full is-in" : "stage-enlarged-full"} src={piece.full} alt={full ? piece.name : ""} onLoad={() => setFull(true)} />
    </span>
  );
}

export function AlbumStage({ album, onClose }: { album: WallItem; onClose: () => void }) {
  useEffect(() => countStage(), []);
  const detail = useQuery(albumQuery(album.id));
  const tracks = useMemo(() => (Array.isArray(detail.data?.tracks) ? (detail.data.tracks as StageTrack[]) : []), [detail.data]);
  const [artwork, setArtwork] = useState<BookletState>({ finding: true, booklet: null });
  useEffect(() => watchBooklet(bookletAddress(album.id), setArtwork), [album.id]);
  const pieces = useMemo(() => scanPieces(artwork.booklet?.scans ?? []), [artwork.booklet]);
  const parts = caseScans(artwork.booklet);
  // Each scan image's width over its height once loaded; a failed one counts as loaded without a shape.
  const [loaded, setLoaded] = useState<Map<string, number | null>>(() => new Map());
  const markLoaded = (url: string, image?: HTMLImageElement) => {
    const aspect = image && image.naturalHeight > 0 ? image.naturalWidth / image.naturalHeight : null;
    setLoaded((before) => (before.has(url) ? before : new Map(before).set(url, aspect)));
  };
  const firstPage = parts.insideFirst ? withSize(parts.insideFirst.url, 500) : null;
  const inside = insideScan(parts.insideFirst, parts.insideLast, firstPage ? loaded.get(firstPage) ?? null : null);

  const cover = album.art ? withSize(album.art, 500) : null;
  const [colour, setColour] = useState(() => fallbackColour(album.name, album.artist));
  useEffect(() => {
    if (!album.art) return;
    let live = true;
    void coverColour(withSize(album.art, 250)).then((found) => live && found && setColour(found));
    return () => {
      live = false;
    };
  }, [album.art]);

  // The case opens 450 ms after mounting at the soonest, once the cover and every expected scan have
  // loaded, or after 8 seconds whatever has.
  const [open, setOpen] = useState(false);
  const [ready, setReady] = useState(false);
  const [mountedAt] = useState(() => performance.now());
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (ready) return;
    const timer = window.setTimeout(() => setNow(performance.now()), 100);
    return () => window.clearTimeout(timer);
  }, [ready, now]);
  const expected = [
    ...new Set(
      [cover, parts.disc && withSize(parts.disc.url, 500), parts.tray && withSize(parts.tray.url, 500), firstPage, inside && withSize(inside.url, 500)].filter(
        (url): url is string => Boolean(url),
      ),
    ),
  ];
  const elapsed = now - mountedAt;
  const soonest = reducedMotion() ? 0 : OPEN_AFTER_MS;
  const allLoaded = !artwork.finding && expected.every((url) => loaded.has(url));
  useEffect(() => {
    if (ready || elapsed < soonest) return;
    if (allLoaded || elapsed >= OPEN_AT_LATEST_MS) {
      setReady(true);
      setOpen(true);
    }
  }, [ready, elapsed, soonest, allLoaded]);

  // Playing this album from anywhere opens a closed case and brings the strip back to it.
  const [current, setCurrent] = useState(0);
  const playsThis = useSourceState({ type: "album", id: album.id }) === "pause";
  useEffect(() => {
    if (playsThis && !open) {
      setOpen(true);
      setCurrent(0);
    }
  }, [playsThis]);

  // One side panel at a time; the tracks open with the stage unless the user closed them last.
  const [panel, setPanel] = useState<StagePanelName | null>(() => (storage.get(TRACKS_KEY) !== "shut" ? "tracks" : null));
  const showPanel = (next: StagePanelName | null) => {
    if (next === "tracks") storage.set(TRACKS_KEY, "open");
    else if (panel === "tracks") storage.set(TRACKS_KEY, "shut");
    setPanel(next);
  };
  const togglePanel = (which: StagePanelName) => showPanel(panel === which ? null : which);
  const panelRef = useRef<HTMLDivElement>(null);
  // Docked beside the stage on wide screens: a press anywhere but the panel, the stage's bar, the
  // player, menus and dialogs closes it.
  useEffect(() => {
    if (!panel) return;
    const onPress = (event: PointerEvent) => {
      if (window.innerWidth < 960) return;
      const target = event.target instanceof Element ? event.target : null;
      if (!target || panelRef.current?.contains(target)) return;
      if (target.closest(".stage-bar, .player-bar, .menu, .modal, [role=dialog][aria-modal=true], .toast")) return;
      showPanel(null);
    };
    document.addEventListener("pointerdown", onPress);
    return () => document.removeEventListener("pointerdown", onPress);
  });
  const [enlarged, setEnlarged] = useState<ScanPiece | null>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus(), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && (["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) || target.isContentEditable)) return;
      if (document.querySelector(".menu, .modal")) return;
      if (event.key === "Escape") {
        // One Escape closes one thing: an open panel of the player goes first, whichever of the
        // two hears the key first.
        if (event.defaultPrevented || playerTakesEscape()) return;
        event.preventDefault();
        if (enlarged) setEnlarged(null);
        else if (current !== 0) setCurrent(0);
        else if (panel && window.innerWidth < 960) showPanel(null);
        else onClose();
      } else if (event.key === "ArrowRight") {
        event.preventDefault();
        if (!open) setOpen(true);
        else setCurrent((index) => Math.min(pieces.length, index + 1));
      } else if (event.key === "ArrowLeft") {
        event.preventDefault();
        setCurrent((index) => Math.max(0, index - 1));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const context = useMenuContext();
  const findInfo = () =>
    setSearch((was) => {
      const next = new URLSearchParams(was);
      next.set("find", "1");
      return next;
    });
  const menu = useStageMenu(album, context, onClose, findInfo);
  const edition = editionLine(artwork.booklet?.edition);
  const piece = current > 0 ? pieces[current - 1] : null;
  // The thumbnails follow the strip: the current one is scrolled into their row when it is out of sight.
  const thumbs = useRef<HTMLElement>(null);
  useEffect(() => {
    const row = thumbs.current;
    const thumb = row?.children[current] as HTMLElement | undefined;
    if (!row || !thumb) return;
    if (thumb.offsetLeft >= row.scrollLeft && thumb.offsetLeft + thumb.offsetWidth <= row.scrollLeft + row.clientWidth) return;
    row.scrollTo({ left: centredScroll({ left: thumb.offsetLeft, width: thumb.offsetWidth }, row.clientWidth), behavior: reducedMotion() ? "instant" : "smooth" });
  }, [current]);
  const moveStrip = (next: StripPlace) => {
    if (next.open !== open) setOpen(next.open);
    if (next.current !== current) setCurrent(next.current);
  };
  const credits = albumCredits(album, tracks);
  const name = piece ? piece.name : open ? "Open" : "Shut";
  const navigate = useNavigate();
  const [, setSearch] = useSearchParams();
  const record = album.album;
  const local = isLocal(record);
  const onlineId = local ? record.onlineAlbumId ?? null : album.id;
  const editable = !album.owner && !context.own;
  const matchAlbum = { id: album.id, name: album.name, artist: album.artist, local, counterpartId: onlineId && onlineId !== album.id ? onlineId : null, onlineId };
  const moveTo = (id: string) => navigate(`/wall/${encodeURIComponent(id)}${window.location.search}`, { replace: true });
  const matchParts = editable ? (
    <div className="stage-match">
      <AlbumMatchedLine album={matchAlbum} onMoved={moveTo} />
      <AlbumMatchParts album={matchAlbum} tracks={tracks} onMoved={moveTo} />
    </div>
  ) : null;
  const panels = stagePanels(tracks.length);
  let panelBody: ReactNode = null;
  if (panel === "tracks") panelBody = <TracksPanel album={album} tracks={tracks} credits={credits} matchParts={matchParts} />;
  else if (panel === "lyrics") panelBody = <LyricsStagePanel album={album} tracks={tracks} />;
  else if (panel === "radio") panelBody = <RadioStagePanel album={album} />;
  else if (panel === "playlist" && tracks.length > 0) panelBody = <PlaylistStagePanel album={album} tracks={tracks} onDone={() => showPanel(null)} />;

  return (
    <div className={panelBody ? "album-stage has-panel" : "album-stage"} role="dialog" aria-modal={false} aria-label={album.name} data-ready={ready ? "true" : undefined}>
      <div className="stage-glow" aria-hidden="true" style={cover ? { backgroundImage: `url("${cover}")` } : { background: `hsl(${textHue(album.name + album.artist)} 50% 40%)` }} />
      <header className="stage-bar">
        <div className="stage-names">
          <h2>{album.name}</h2>
          <p>{album.artist}</p>
        </div>
        <FavoriteButton type="album" id={album.id} starred={album.starred} name={album.name} />
        <MenuButton label={`More for ${album.name}`} items={menu.items} onOpen={menu.refresh} />
        <div className="stage-panel-keys">
          {panels.map((which) => {
            const Icon = PANEL_ICONS[which];
            const label = PANEL_LABELS[which][panel === which ? 1 : 0];
            return (
              <button key={which} type="button" className={panel === which ? "stage-glass is-on" : "stage-glass"} aria-pressed={panel === which} aria-label={label} title={label} onClick={() => togglePanel(which)}>
                <Icon size={18} aria-hidden="true" />
              </button>
            );
          })}
        </div>
        <button ref={closeButton} type="button" className="icon-button" aria-label="Close (Esc)" title="Close (Esc)" onClick={onClose}>
          <X size={20} />
        </button>
      </header>
      <div className="stage-main">
        <ArtworkRow place={{ open, current }} pieces={pieces} aspects={loaded} onImage={(url, image) => markLoaded(url, image ?? undefined)} move={moveStrip} onEnlarge={setEnlarged}>
          <div className={open ? "stage-case is-open" : "stage-case"}>
            <div className="stage-lid">
              {open ? (
                inside ? (
                  <RetryingImage className="stage-inside" src={withSize(inside.url, 500)} alt="" onLoad={() => markLoaded(withSize(inside.url, 500))} onError={() => markLoaded(withSize(inside.url, 500))} />
                ) : (
                  <Sleeve album={album} tracks={tracks} edition={null} />
                )
              ) : cover ? (
                <img className="stage-front" src={cover} alt="" onLoad={() => markLoaded(cover)} onError={() => markLoaded(cover)} />
              ) : (
                <div className="stage-front is-text" style={{ background: colour, color: discInk(colour) }}>
                  <strong>{album.name}</strong>
                  <span>{album.artist}</span>
                </div>
              )}
              {open && (
                <button type="button" className="button is-small stage-case-key" onClick={() => setOpen(false)}>
                  Close case
                </button>
              )}
            </div>
            {open && (
              <div className="stage-tray" style={parts.tray ? { backgroundImage: `url("${withSize(parts.tray.url, 500)}")` } : undefined}>
                <Disc album={album} colour={colour} scan={parts.disc?.url ?? null} tracks={tracks} />
              </div>
            )}
            {!open && (
              <button type="button" className="button stage-case-key" onClick={() => setOpen(true)} aria-label="Open the case">
                {ready ? "Open" : "Open the case"}
              </button>
            )}
          </div>
        </ArtworkRow>
        {/* Hidden loaders so the case knows when its scans are in before it opens. */}
        <div className="stage-preload" aria-hidden="true">
          {expected.filter((url) => url !== cover || open).map((url) => (
            <RetryingImage key={url} src={url} alt="" onLoad={(event) => markLoaded(url, event.currentTarget)} onError={() => markLoaded(url)} />
          ))}
        </div>
        <nav ref={thumbs} className="stage-strip" aria-label="Artwork thumbnails">
          <button type="button" className={current === 0 ? "stage-thumb is-current" : "stage-thumb"} aria-label="The case" aria-current={current === 0} onClick={() => setCurrent(0)}>
            {cover ? <RetryingImage src={withSize(album.art!, 250)} alt="" /> : <span style={{ background: colour }} />}
          </button>
          {pieces.map((item, index) => (
            <button key={item.id} type="button" className={current === index + 1 ? "stage-thumb is-current" : "stage-thumb"} aria-label={item.name} aria-current={current === index + 1} onClick={() => setCurrent(index + 1)}>
              <RetryingImage src={item.small} alt="" loading="lazy" />
            </button>
          ))}
        </nav>
        <p className="stage-caption muted-note" aria-live="polite">
          {artwork.finding ? (
            "Finding the artwork"
          ) : (
            <>
              {name}
              {pieces.length === 0 && " · No other art found"}
              {edition && artwork.booklet?.edition?.release && (
                <>
                  {" · "}
                  <a href={`https://musicbrainz.org/release/${encodeURIComponent(artwork.booklet.edition.release)}/cover-art`} target="_blank" rel="noreferrer">
                    {edition}
                  </a>
                </>
              )}
            </>
          )}
        </p>
      </div>
      {panelBody && (
        <>
          <div className="stage-scrim" onClick={() => showPanel(null)} aria-hidden="true" />
          <div ref={panelRef} className="stage-panel-box">
            {panelBody}
          </div>
        </>
      )}
      {enlarged && (
        <button type="button" className="stage-enlarged" aria-label={`Close ${enlarged.name}`} onClick={() => setEnlarged(null)}>
          <EnlargedPiece piece={enlarged} />
        </button>
      )}
      {detail.isError && <p className="form-error">{String((detail.error as Error).message)}</p>}
    </div>
  );
}
