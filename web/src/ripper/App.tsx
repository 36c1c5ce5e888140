// The CD ripping screen: the drive, the album found for the disc and its tracks, the rip as it goes
// and what came of it, and the ripper's settings. Its state lives in a RipperSession; this draws it.
import { Check, ChevronDown, Disc3, Eject, FolderOpen, Settings2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { listen, onPageResumed } from "../native/bridge";
import { openDialog, openPathQuietly, openUrl, revealItemInDir } from "../native/plugins";
import { formatClock } from "../services/format";
import { storage } from "../services/storage";
import { EmptyState, ProgressBar } from "../ui/blocks";
import { albumDetailLine, intoFolder, keepsSentence, lastTwoParts, notFoundNotice, otherRipsMark, preEmphasisSentence } from "./album_texts";
import { ripAnnouncement } from "./announce";
import { ripperCommands } from "./commands";
import { currentTrack, overallProgress } from "./progress";
import { AAC_RATES, aacRate, aacRateLabel, estimateRipBytes, formatNote, formatRipSize, formatWithQuality, MP3_QUALITIES, READ_SPEEDS, RIP_FORMATS, ripFormat } from "./rip_formats";
import { realClock, RipperSession } from "./session";
import { lastRipLine, lastSpeedText, mayHaveProblems, NEXT_CD_LINE, offsetText, recheckExplanation, resultSentences, SKIP_NOTE, slowTrackNotice, statusLine, trackRowText, uploadLine } from "./texts";
import { driveName, type Drive, type RipSettings } from "./types";

const SETTINGS_OPEN_KEY = "sonvella.ripper.settingsOpen";

function readPanelOpen(): boolean {
  try {
    return storage.get(SETTINGS_OPEN_KEY) !== "false";
  } catch {
    return true;
  }
}

export default function App() {
  const session = useMemo(() => new RipperSession(ripperCommands, realClock, listen), []);
  const snap = useSyncExternalStore(session.subscribe, () => session.snapshot);
  const [panelOpen, setPanelOpen] = useState(readPanelOpen);
  const [editing, setEditing] = useState(false);
  const [candidatesOpen, setCandidatesOpen] = useState(false);
  const mainRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void session.start().catch(() => undefined);
    const onFocus = () => session.refreshAutoplay();
    // Back from the browser's cache, or a stream that was down a while: what the rip did meanwhile
    // is in the program's record.
    const stopCatchingUp = onPageResumed(() => void session.catchUp());
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      stopCatchingUp();
      session.dispose();
    };
  }, [session]);

  // Braces: the browser's scrollTo may answer a promise, which React would take for a clean-up.
  // Only while the screen shows: hidden behind another page, its scroller would be that page's.
  useEffect(() => {
    const main = mainRef.current;
    if (!main || main.getClientRects().length === 0) return;
    scrollerOf(main)?.scrollTo?.({ top: 0 });
  }, [snap.state]);
  useEffect(() => {
    setEditing(false);
  }, [snap.disc, snap.album?.releaseId, snap.album?.source]);

  // Opened or closed from anywhere (the header's button, "Change" under "Saving as"), it stays so.
  const showPanel = (open: boolean) => {
    setPanelOpen(open);
    try {
      storage.set(SETTINGS_OPEN_KEY, String(open));
    } catch {
      // The panel opens again next time; nothing else depends on it.
    }
  };
  const togglePanel = () => showPanel(!panelOpen);

  if (!snap.settings) return null;
  const { settings, disc, album, drive, run, report } = snap;
  const picked = [...snap.picked].sort((a, b) => a - b);
  const pickedSeconds = picked.reduce((sum, n) => sum + session.secondsOf(n), 0);
  const progress = run && disc ? overallProgress(run, (n) => session.secondsOf(n), disc.ctdbRips > 0) : null;
  const status = statusLine({
    state: snap.state,
    picked: { count: picked.length, seconds: pickedSeconds },
    run,
    stopRequested: snap.stop !== null,
    secondsLeft: progress?.secondsLeft ?? null,
    report,
  });
  const canEdit = album !== null && (album.source !== "musicbrainz" || editing);
  const ripSettings = snap.ripSettings ?? settings;
  const change = (part: Partial<RipSettings>) => session.changeSettings(part);

  const reveal = (path: string) => void revealItemInDir(path);
  const current = run ? currentTrack(run) : null;
  const slowTrack = current !== null && run?.tracks.get(current)?.slow ? current : null;
  const preEmphasis = disc ? preEmphasisSentence(disc, run ? run.tracks.keys() : picked) : "";

  return (
    <div className="ripper">
      <header className="ripper-header">
        <h1 className="page-title">Rip a CD</h1>
        <div className="ripper-header-actions">
          {drive && <DriveButton drive={drive} settings={settings} speed={run?.speed ?? null} onSpeed={(readSpeed) => change({ readSpeed })} />}
          {drive?.hasDisc && snap.state !== "ripping" && snap.state !== "loading" && (
            <button type="button" className="icon-button" title="Eject" onClick={() => void session.eject()}>
              <Eject size={18} />
            </button>
          )}
          <button type="button" className="icon-button" title="Settings" aria-pressed={panelOpen} onClick={togglePanel}>
            <Settings2 size={18} />
          </button>
        </div>
      </header>

      {/* The line moves with every percent; what is read out is the region below, step by step. */}
      <div className={`ripper-status${status.blink ? " is-blinking" : ""}`}>
        <span>{status.left}</span>
        <span>{status.right}</span>
      </div>
      <p className="visually-hidden" role="status">
        {ripAnnouncement({
          state: snap.state,
          run,
          stopRequested: snap.stop !== null,
          report,
          ripped: snap.ripped,
          unmatchedDisc: disc && album && album.source !== "musicbrainz" ? disc : null,
          pickedCount: picked.length,
          ctdbRips: snap.ripOf?.ctdbRips ?? 0,
        })}
      </p>

      {snap.notice && (
        <div className="ripper-notice" role="alert">
          <span>{snap.notice}</span>
          <button type="button" className="button is-small is-quiet" onClick={() => session.dismissNotice()}>
            Dismiss
          </button>
        </div>
      )}

      {snap.autoplay === false && !settings.autoplayOffered && (snap.state === "empty" || snap.state === "ready") && (
        <div className="ripper-notice">
          <span>Open Sonvella when you put in a CD?</span>
          <span>
            <button type="button" className="button is-small is-primary" onClick={() => void session.setAutoplay(true)}>
              Yes
            </button>{" "}
            <button type="button" className="button is-small is-quiet" onClick={() => change({ autoplayOffered: true })}>
              Not now
            </button>
          </span>
        </div>
      )}

      <div className={`ripper-body${panelOpen ? " has-panel" : ""}`}>
        <div className="ripper-main" ref={mainRef}>
          {snap.state === "noDrive" && <EmptyState icon={<Disc3 />} title="No CD drive found">Plug in a CD drive. It shows up here when it's ready.</EmptyState>}
          {snap.state === "loading" && (
            <EmptyState icon={<Disc3 className="is-spinning" />} title="Reading the disc and looking up the album">
              <span className="ripper-lights" aria-hidden="true">
                <span />
                <span />
                <span />
              </span>
            </EmptyState>
          )}
          {snap.state === "error" && (
            <EmptyState icon={<Disc3 />} title={snap.error || "Something went wrong."}>
              {drive?.hasDisc && (
                <button type="button" className="button" onClick={() => void session.loadDisc()}>
                  Try again
                </button>
              )}
            </EmptyState>
          )}
          {snap.state === "empty" && (
            <EmptyState icon={<Disc3 />} title={snap.ripped ? "Insert the next CD" : "Insert a CD"}>
              The album is saved as {ripFormat(settings.format).label} files in {lastTwoParts(settings.folder)}, with names, track titles and the cover.
              {snap.ripped && report && (
                <span className="card ripper-last">
                  <Check size={16} className="ripper-last-check" aria-hidden="true" />
                  <strong>Saved</strong>
                  {snap.ripOf?.title && <span className="ripper-last-title">{snap.ripOf.title}</span>}
                  {report.tracks.length > 0 && <span>{lastRipLine(report)}</span>}
                  <button type="button" className="button is-small" onClick={() => reveal(report.tracks[0]?.file ?? report.folder)}>
                    Show
                  </button>
                </span>
              )}
            </EmptyState>
          )}

          {snap.state === "ready" && album && disc && (
            <section className="ripper-album">
              <div className="ripper-album-head">
                {snap.cover ? <img className="ripper-cover" src={snap.cover} alt="" /> : <div className="ripper-cover is-empty"><Disc3 size={40} /></div>}
                <div className="ripper-album-names">
                  {canEdit ? (
                    <>
                      <input aria-label="Album title" placeholder="Album title" value={album.title} onChange={(e) => session.edit({ title: e.target.value })} />
                      <input aria-label="Artist" placeholder="Artist" value={album.artist} onChange={(e) => session.edit({ artist: e.target.value })} />
                      <span className="ripper-inline">
                        <input aria-label="Year" placeholder="Year" inputMode="numeric" value={album.date ?? ""} onChange={(e) => session.edit({ date: e.target.value })} />
                        <input aria-label="Genre" placeholder="Genre" value={album.genre ?? ""} onChange={(e) => session.edit({ genre: e.target.value })} />
                      </span>
                    </>
                  ) : (
                    <>
                      <h2>{album.title}</h2>
                      <p>{album.artist}</p>
                      <p className="muted">{albumDetailLine(album)}</p>
                    </>
                  )}
                  {album.source === "musicbrainz" && (
                    <button type="button" className="button is-small is-quiet" onClick={() => setEditing(!editing)}>
                      {editing ? "Done editing" : "Edit names"}
                    </button>
                  )}
                </div>
              </div>
              {album.source !== "musicbrainz" && (
                <p className="ripper-mark">
                  {notFoundNotice(disc)}{" "}
                  {disc.online ? (
                    <button type="button" className="link-button" onClick={() => void openUrl(`https://musicbrainz.org/cdtoc/attach?id=${encodeURIComponent(disc.discId)}`)}>
                      Add it to MusicBrainz
                    </button>
                  ) : (
                    <button type="button" className="link-button" onClick={() => void session.loadDisc()}>
                      Look up again
                    </button>
                  )}
                </p>
              )}
              {album.close && <p className="ripper-mark">A close match by track lengths, not this exact CD. Check the names before ripping.</p>}
              {album.source === "cdtext" && <p className="ripper-mark">Names from the CD itself. MusicBrainz doesn't know this disc.</p>}
              <p className="ripper-mark muted">{otherRipsMark(disc.ctdbRips)}</p>
              {disc.albums.length > 1 && (
                <div className="ripper-candidates">
                  <button type="button" className="button is-small is-quiet" onClick={() => setCandidatesOpen(!candidatesOpen)}>
                    Not this one? {disc.albums.length - 1 === 1 ? "1 other release" : `${disc.albums.length - 1} other releases`}
                  </button>
                  {candidatesOpen && (
                    <ul className="card">
                      {disc.albums.map((candidate, index) => index === snap.chosen ? null : (
                        <li key={index}>
                          <button type="button" className="link-button" onClick={() => { session.choose(index); setCandidatesOpen(false); }}>
                            {candidate.title}
                          </button>{" "}
                          <span className="muted">
                            {[candidate.close ? "Close match" : "", candidate.country ?? "", candidate.date?.slice(0, 4) ?? "", candidate.label ?? "", candidate.catalogNumber ?? ""].filter(Boolean).join(" · ") || "No details"}
                          </span>
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
              )}
              <ol className="ripper-tracks">
                {album.tracks.map((track) => (
                  <li key={track.number}>
                    <input type="checkbox" aria-label={`Rip track ${track.number}`} checked={snap.picked.has(track.number)} onChange={() => session.togglePick(track.number)} />
                    <span className="ripper-track-number">{track.number}</span>
                    {canEdit ? (
                      <input aria-label={`Title of track ${track.number}`} value={track.title} onChange={(e) => session.edit({ track: { number: track.number, title: e.target.value } })} />
                    ) : (
                      <span className="ripper-track-title">{track.title}</span>
                    )}
                    <span className="muted">{formatClock(session.secondsOf(track.number))}</span>
                  </li>
                ))}
              </ol>
              <footer className="ripper-footer">
                <span>
                  {picked.length === album.tracks.length ? `All ${album.tracks.length} tracks` : `${picked.length} of ${album.tracks.length} tracks`} · {formatClock(pickedSeconds)} · about{" "}
                  {formatRipSize(estimateRipBytes(pickedSeconds, settings))}
                </span>
                {snap.account != null && (
                  <label>
                    <input type="checkbox" checked={settings.addToSonvella} onChange={(e) => change({ addToSonvella: e.target.checked })} /> Also add to my Kestle
                  </label>
                )}
                <button type="button" className="button is-primary" disabled={picked.length === 0} onClick={() => void session.startRip(picked)}>
                  Rip CD
                </button>
              </footer>
              <SavingAs settings={settings} seconds={pickedSeconds} into={intoFolder(settings, album)} preEmphasis={preEmphasis} onChange={() => showPanel(true)} />
            </section>
          )}

          {(snap.state === "ripping" || snap.state === "done") && album && run && (
            <section className="ripper-rip">
              <div className="ripper-album-head">
                {snap.cover ? <img className="ripper-cover" src={snap.cover} alt="" /> : <div className="ripper-cover is-empty"><Disc3 size={40} /></div>}
                <div className="ripper-album-names">
                  <h2>{album.title}</h2>
                  <p>{album.artist}</p>
                </div>
                {!report && (
                  <button type="button" className="button" disabled={snap.stop !== null} onClick={() => session.stopRip()}>
                    {snap.stop ? "Stopping…" : "Stop"}
                  </button>
                )}
              </div>
              {!report && (
                <>
                  <SavingAs settings={ripSettings} seconds={[...run.tracks.keys()].reduce((s, n) => s + session.secondsOf(n), 0)} into={intoFolder(ripSettings, album)} preEmphasis={preEmphasis} />
                  <ProgressBar share={progress?.done ?? 0} label="Rip progress" />
                  {snap.stop ? (
                    <p className="ripper-mark" role="status">
                      {snap.stop.stuck
                        ? "The drive isn't answering, so the rip can't stop yet. To stop it now, unplug the drive, then plug it back in."
                        : "Stopping when the drive finishes its current read."}
                    </p>
                  ) : (
                    slowTrack !== null && (
                      <p className="ripper-mark is-warning" role="status">
                        {slowTrackNotice(slowTrack)}
                      </p>
                    )
                  )}
                  {run.recheck !== null && run.recheck.length > 0 && (
                    <p className="ripper-mark muted">
                      {recheckExplanation(run.recheck.length, (disc?.ctdbRips ?? 0) > 0)} {SKIP_NOTE}
                    </p>
                  )}
                </>
              )}
              {report && <Result session={session} />}
              <ol className="ripper-tracks">
                {album.tracks
                  .filter((track) => run.tracks.has(track.number))
                  .map((track) => {
                    const entry = run.tracks.get(track.number)!;
                    const row = trackRowText(entry, track.number, run.recheck);
                    const skippable = !entry.outcome && (entry.step === "checking" || entry.step === "rereading");
                    return (
                      <li key={track.number}>
                        <span className="ripper-track-number">{track.number}</span>
                        <span className="ripper-track-title">{track.title}</span>
                        <span className={entry.outcome && mayHaveProblems(entry.outcome) ? "is-danger" : "muted"} title={row.hint}>
                          {row.text}
                        </span>
                        {skippable && (
                          <button type="button" className="button is-small is-quiet" onClick={() => session.skip(track.number)}>
                            Skip
                          </button>
                        )}
                      </li>
                    );
                  })}
              </ol>
            </section>
          )}
        </div>

        {panelOpen && (
          <aside className="ripper-panel card" aria-label="Ripper settings">
            <div className="ripper-panel-head">
              <h2>Settings</h2>
              <button type="button" className="icon-button" title="Close settings" onClick={togglePanel}>
                <X size={16} />
              </button>
            </div>
            <h3>Save albums to</h3>
            <p className="ripper-folder">{settings.folder}</p>
            <span className="ripper-inline">
              <button
                type="button"
                className="button is-small"
                onClick={async () => {
                  const chosen = await openDialog({ directory: true, defaultPath: settings.folder, title: "Save albums to" });
                  if (typeof chosen === "string") change({ folder: chosen });
                }}
              >
                Change
              </button>
              <button type="button" className="button is-small is-quiet" onClick={() => void openPathQuietly(settings.folder)}>
                <FolderOpen size={14} /> Open
              </button>
            </span>
            <h3>Format</h3>
            <div className="ripper-formats" role="radiogroup" aria-label="Format">
              {[true, false].map((keeps) => (
                <div key={String(keeps)} className="ripper-choices">
                  {!keeps && <span className="ripper-group-label">Smaller, lossy</span>}
                  {RIP_FORMATS.filter((format) => format.keepsEverySample === keeps).map((format) => (
                    <label key={format.id} className="ripper-choice">
                      <input type="radio" name="rip-format" checked={ripFormat(settings.format).id === format.id} onChange={() => change({ format: format.id })} />
                      {format.label}
                    </label>
                  ))}
                </div>
              ))}
            </div>
            {settings.format === "mp3" && (
              <select aria-label="MP3 quality" value={settings.quality.mp3} onChange={(e) => change({ quality: { ...settings.quality, mp3: e.target.value } })}>
                {MP3_QUALITIES.map((q) => (
                  <option key={q.id} value={q.id}>
                    {q.label}
                  </option>
                ))}
              </select>
            )}
            {settings.format === "aac" && (
              <select aria-label="AAC quality" value={aacRate(settings.quality.aacKbps)} onChange={(e) => change({ quality: { ...settings.quality, aacKbps: Number(e.target.value) } })}>
                {AAC_RATES.map((kbps) => (
                  <option key={kbps} value={kbps}>
                    {aacRateLabel(kbps)}
                  </option>
                ))}
              </select>
            )}
            <p className="field-note">{formatNote(settings.format)}</p>
            <h3>Ripping</h3>
            <Switch label="Eject the CD when it's done" note="Not when a track may have problems, so you can rip it again." on={settings.ejectWhenDone} set={(on) => change({ ejectWhenDone: on })} />
            <Switch
              label="Start ripping as soon as a CD goes in"
              note="For a pile of CDs: put one in, take it out when it pops out, put in the next."
              on={settings.ripOnInsert}
              set={(on) => change({ ripOnInsert: on })}
            />
            {snap.autoplay !== null && (
              <Switch
                label="Open Sonvella when a CD goes in"
                note="On this page. Your desktop opens Sonvella for audio CDs. Turn it off to go back to what it did before."
                on={snap.autoplay}
                set={(on) => void session.setAutoplay(on)}
              />
            )}
            <h3>Read speed</h3>
            <select aria-label="Read speed" value={String(settings.readSpeed)} onChange={(e) => change({ readSpeed: e.target.value === "null" ? null : Number(e.target.value) })}>
              {READ_SPEEDS.map((speed) => (
                <option key={speed.label} value={String(speed.value)}>
                  {speed.label}
                </option>
              ))}
            </select>
            <p className="field-note">Fastest is right for most CDs. A slower speed can read a scratched one more reliably. Audio CDs read at 1x play in real time; most drives reach 10 to 24x.</p>
            {snap.account != null && (
              <>
                <h3>Sonvella</h3>
                <Switch label="Add each rip to my Kestle" note="Off: rips stay on this computer only. The files stay here either way." on={settings.addToSonvella} set={(on) => change({ addToSonvella: on })} />
              </>
            )}
          </aside>
        )}
      </div>
    </div>
  );
}

/** What scrolls the ripper: the nearest enclosing box that scrolls its content, else the page. */
function scrollerOf(element: HTMLElement | null): Element | null {
  for (let at = element; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if ((overflowY === "auto" || overflowY === "scroll") && at.scrollHeight > at.clientHeight) return at;
  }
  return document.scrollingElement;
}

function Switch({ label, note, on, set }: { label: string; note: string; on: boolean; set: (on: boolean) => void }) {
  return (
    <label className="ripper-switch">
      <input type="checkbox" role="switch" checked={on} onChange={(e) => set(e.target.checked)} />
      <span>
        {label}
        <span className="field-note">{note}</span>
      </span>
    </label>
  );
}

function SavingAs({ settings, seconds, into, preEmphasis, onChange }: { settings: RipSettings; seconds: number; into: string; preEmphasis: string; onChange?: () => void }) {
  return (
    <div className="ripper-saving card">
      <strong>Saving as</strong> {formatWithQuality(settings)}, about {formatRipSize(estimateRipBytes(seconds, settings))}.{" "}
      <span className="muted">
        {keepsSentence(settings)}
        {preEmphasis}
      </span>
      <div>
        Into {into}
        {onChange && (
          <>
            {" "}
            <button type="button" className="link-button" onClick={onChange}>
              Change
            </button>
          </>
        )}
      </div>
    </div>
  );
}

function Result({ session }: { session: RipperSession }) {
  const snap = session.snapshot;
  const report = snap.report!;
  const { title, body } = resultSentences(report, snap.ripOf?.ctdbRips ?? 0);
  const doubtful = report.tracks.filter((track) => mayHaveProblems(track.outcome)).map((track) => track.number);
  const hasDisc = snap.drive?.hasDisc ?? false;
  return (
    <div className="ripper-result card">
      <h3>{title}</h3>
      <p>{body}</p>
      <span className="ripper-inline">
        <button type="button" className="button is-small" onClick={() => void revealItemInDir(report.tracks[0]?.file ?? report.folder)}>
          Show in Files
        </button>
        {doubtful.length > 0 && hasDisc && (
          <button type="button" className="button is-small" onClick={() => void session.startRip(doubtful)}>
            Rip {doubtful.length === 1 ? "that track" : "those tracks"} again
          </button>
        )}
        {hasDisc && (
          <button type="button" className="button is-small" onClick={() => void session.eject()}>
            Eject
          </button>
        )}
      </span>
      {uploadLine(snap.upload) && <p className="muted">{uploadLine(snap.upload)}</p>}
      {!hasDisc && doubtful.length === 0 && <p>{NEXT_CD_LINE}</p>}
    </div>
  );
}

/** The header's drive button and its popover: the drive's model, firmware, last speed, offset and read speed. */
function DriveButton({ drive, settings, speed, onSpeed }: { drive: Drive; settings: RipSettings; speed: number | null; onSpeed: (speed: number | null) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const name = driveName(drive);
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (!(event.target instanceof Node && box.current?.contains(event.target))) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return (
    <div className="ripper-drive" ref={box}>
      <button type="button" className="button is-small is-quiet" aria-expanded={open} aria-haspopup="dialog" onClick={() => setOpen(!open)}>
        {name} <ChevronDown size={14} />
      </button>
      {open && (
        <div className="ripper-drive-popover card" role="dialog" aria-label="CD drive" data-popover>
          <dl>
            <dt>Model</dt>
            <dd>{name}</dd>
            {drive.revision && (
              <>
                <dt>Firmware</dt>
                <dd>{drive.revision}</dd>
              </>
            )}
            <dt>Last speed</dt>
            <dd>{lastSpeedText(speed)}</dd>
            <dt>Offset</dt>
            <dd>{offsetText(settings.offsets, name)}</dd>
          </dl>
          <label className="ripper-drive-speed">
            Read speed
            <select value={String(settings.readSpeed)} onChange={(e) => onSpeed(e.target.value === "null" ? null : Number(e.target.value))}>
              {READ_SPEEDS.map((choice) => (
                <option key={choice.label} value={String(choice.value)}>
                  {choice.label}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}
    </div>
  );
}
