// The lyrics panel: the current track's words, in time with the music when they carry time
// stamps; the owner looks them up online, adds or edits them (stamping lines while the song
// plays) and removes them. Text is always rendered as text, never as markup.
import { Music } from "lucide-react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import { isApiError } from "../api/client";
import { api } from "../api/methods";
import { lyricsPoll, lyricsQuery } from "../cache/keys";
import { afterLyricsChanged } from "../cache/invalidation";
import { toast } from "../services/toast";
import { MenuButton } from "../ui/MenuButton";
import type { MenuItem } from "../ui/menu_model";
import { Modal } from "../ui/Modal";
import { getPlayer, useCurrentTrack, usePlayerState } from "./index";
import "./lyrics.css";
import {
  buildTimeline,
  currentEntry,
  easeInOutCubic,
  isSyncedLrc,
  lyricsBody,
  lyricsErrorText,
  stampLine,
  wordFill,
  type LyricsAnswer,
  type LyricsWord,
} from "./lyrics";
import type { PlayerTrack } from "./queue";
import { SidePanel } from "./SidePanel";

const SOURCE_LABELS: Record<string, string> = {
  embedded: "From the file’s tags",
  lrclib: "From LRCLIB",
  manual: "Added by you",
};

/** The player's position in ms, read on animation frames while playing. */
function usePositionMs(): number {
  const status = usePlayerState((s) => s.status);
  const time = usePlayerState((s) => s.time);
  const [ms, setMs] = useState(time * 1000);
  useEffect(() => {
    if (status !== "playing") {
      setMs(getPlayer().position() * 1000);
      return;
    }
    let frame = 0;
    const tick = () => {
      setMs(getPlayer().position() * 1000);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [status, time]);
  return ms;
}

const SCROLL_MS = 700;
const USER_SCROLL_HOLD_MS = 3500;
const prefersReducedMotion = () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;

/**
 * Keeps the current entry 40% down the box: an eased 700 ms scroll (a jump the first time and for
 * reduced motion), held off for 3.5 s after the user scrolls by wheel or touch. Answers the function
 * that lets automatic scrolling resume at once.
 */
function useFollowCurrent(box: React.RefObject<HTMLDivElement | null>, current: number): () => void {
  const userScrolledAt = useRef(-Infinity);
  const first = useRef(true);
  const frame = useRef(0);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const byUser = () => {
      userScrolledAt.current = performance.now();
      cancelAnimationFrame(frame.current);
    };
    element.addEventListener("wheel", byUser, { passive: true });
    element.addEventListener("touchmove", byUser, { passive: true });
    return () => {
      element.removeEventListener("wheel", byUser);
      element.removeEventListener("touchmove", byUser);
      cancelAnimationFrame(frame.current);
    };
  }, [box]);
  useEffect(() => {
    const element = box.current;
    const row = element?.querySelector<HTMLElement>(`[data-entry="${current}"]`);
    if (!element || !row) return;
    if (performance.now() - userScrolledAt.current < USER_SCROLL_HOLD_MS) return;
    const rowBox = row.getBoundingClientRect();
    const target = element.scrollTop + rowBox.top - element.getBoundingClientRect().top + rowBox.height / 2 - element.clientHeight * 0.4;
    const to = Math.max(0, Math.min(target, element.scrollHeight - element.clientHeight));
    cancelAnimationFrame(frame.current);
    if (first.current || prefersReducedMotion()) {
      first.current = false;
      element.scrollTop = to;
      return;
    }
    const from = element.scrollTop;
    const began = performance.now();
    const step = (now: number) => {
      const t = Math.min(1, (now - began) / SCROLL_MS);
      element.scrollTop = from + (to - from) * easeInOutCubic(t);
      if (t < 1) frame.current = requestAnimationFrame(step);
    };
    frame.current = requestAnimationFrame(step);
  }, [box, current]);
  return () => {
    userScrolledAt.current = -Infinity;
  };
}

/** The current line's words, each filled left to right as it is sung. */
function SungWords({ words, nextLineMs, ms }: { words: LyricsWord[]; nextLineMs: number | null; ms: number }) {
  return (
    <>
      {words.map((word, k) => {
        const gap = k > 0 && !/\s$/.test(words[k - 1].text) && !/^\s/.test(word.text) ? " " : "";
        return (
          <span key={k}>
            {gap}
            <span className="lyrics-word" style={{ "--fill": wordFill(words, k, nextLineMs, ms) } as React.CSSProperties}>
              {word.text}
            </span>
          </span>
        );
      })}
    </>
  );
}

export function TimedLyrics({ answer, stage = false }: { answer: LyricsAnswer; stage?: boolean }) {
  const lines = answer.synced ?? [];
  const timeline = useMemo(() => buildTimeline(lines), [lines]);
  const ms = usePositionMs();
  const current = currentEntry(timeline, ms);
  const currentLine = timeline[current]?.kind === "line" ? (timeline[current] as { line: number }).line : -1;
  const box = useRef<HTMLDivElement>(null);
  const resumeFollowing = useFollowCurrent(box, current);
  return (
    <div className={stage ? "timed-lyrics is-stage" : "timed-lyrics"} ref={box}>
      {timeline.map((entry, i) => {
        if (entry.kind === "break") {
          if (i !== current) return null;
          const p = entry.endMs === null ? 1 : Math.min(1, Math.max(0, (ms - entry.startMs) / (entry.endMs - entry.startMs)));
          return (
            <div key={i} data-entry={i} className="lyrics-break" aria-label="Instrumental">
              {[0, 1, 2].map((n) => (
                <span key={n} style={{ opacity: 0.25 + 0.75 * Math.min(1, Math.max(0, 3 * p - n)) }}>
                  <Music size={16} aria-hidden="true" />
                </span>
              ))}
            </div>
          );
        }
        const line = lines[entry.line];
        const state = entry.line === currentLine ? "is-current" : entry.line < currentLine ? "is-past" : "is-future";
        const sung = state === "is-current" && (line.words?.length ?? 0) > 0;
        return (
          <button
            type="button"
            key={i}
            data-entry={i}
            className={`lyrics-line ${state}`}
            onClick={() => {
              const player = getPlayer();
              player.seek(line.timeMs / 1000);
              if (player.get().status === "paused") player.play();
              resumeFollowing();
            }}
          >
            {sung ? <SungWords words={line.words!} nextLineMs={lines[entry.line + 1]?.timeMs ?? null} ms={ms} /> : line.text}
          </button>
        );
      })}
    </div>
  );
}

const STILL_LOOKING_AFTER_MS = 30_000 + 500;

/** "Looking for lyrics" while the polling window lasts (plus 0.5 s), then "Check again". */
function Pending({ id, onCheck }: { id: string; onCheck: () => void }) {
  const key = lyricsQuery(id).queryKey;
  const left = (lyricsPoll.startedAt(key) ?? Date.now()) + STILL_LOOKING_AFTER_MS - Date.now();
  const [, setTick] = useState(0);
  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => setTick((n) => n + 1), left);
    return () => clearTimeout(timer);
  }, [left]);
  if (left > 0)
    return (
      <p className="muted">
        <span className="spinner" aria-hidden="true" /> Looking for lyrics
      </p>
    );
  return (
    <div>
      <p>Still looking. This can take a moment.</p>
      <button
        type="button"
        className="button"
        onClick={() => {
          lyricsPoll.restart(key);
          setTick((n) => n + 1);
          onCheck();
        }}
      >
        Check again
      </button>
    </div>
  );
}

function LyricsView({ track, answer, onEdit, onCheck }: { track: PlayerTrack; answer: LyricsAnswer; onEdit: () => void; onCheck: () => void }) {
  const client = useQueryClient();
  const own = !track.owner;
  // What "Look online" answered, for the track it was asked for: another track (one with lyrics
  // kept, say) never shows it.
  const [answered, setLookup] = useState<{ trackId: string; text: string; error: boolean } | null>(null);
  const lookup = answered?.trackId === track.id ? answered : null;
  if (answer.status === "pending") return <Pending id={track.id} onCheck={onCheck} />;
  if (answer.status === "none") {
    const lookUp = async () => {
      const trackId = track.id;
      try {
        const found: LyricsAnswer = await api.lookupLyrics(trackId);
        afterLyricsChanged(client, trackId, found);
        setLookup(found.status === "none" ? { trackId, text: "Nothing found online.", error: false } : null);
      } catch (error) {
        setLookup({ trackId, text: lyricsErrorText(error), error: !(isApiError(error) && error.code === "lookups_disabled") });
      }
    };
    return (
      <div className="lyrics-none">
        <p>{answer.source === "manual" && own ? "You removed the lyrics" : "No lyrics for this track"}</p>
        {own ? (
          <>
            <p className="muted">Look them up on LRCLIB, or add your own. Plain text works, and LRC syncs with the music.</p>
            <button type="button" className="button" onClick={lookUp}>
              Look online
            </button>
            <button type="button" className="button" onClick={onEdit}>
              Add lyrics
            </button>
            {lookup && <p className={lookup.error ? "form-error" : "muted"}>{lookup.text}</p>}
          </>
        ) : (
          <p className="muted">Only {(track.owner as { name?: string })?.name ?? "its owner"} can add lyrics to it.</p>
        )}
      </div>
    );
  }
  if (answer.instrumental)
    return (
      <div>
        <p>Instrumental</p>
        <p className="muted">No words to sing along to.</p>
      </div>
    );
  const synced = (answer.synced?.length ?? 0) > 0;
  const label = answer.source ? SOURCE_LABELS[answer.source] : undefined;
  return (
    <>
      {synced ? <TimedLyrics answer={answer} /> : <div className="plain-lyrics">{answer.plain ?? ""}</div>}
      {label && (
        <p className="lyrics-footer">
          {label}
          {synced ? " · Synced" : ""}
        </p>
      )}
    </>
  );
}

function Editor({ track, answer, onDone }: { track: PlayerTrack; answer: LyricsAnswer | undefined; onDone: () => void }) {
  const client = useQueryClient();
  const isCurrent = useCurrentTrack()?.id === track.id;
  const [text, setText] = useState(answer?.status === "ready" ? (answer.lrc ?? answer.plain ?? "") : "");
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const save = async () => {
    setSaving(true);
    setFailure(null);
    try {
      const saved = await api.saveLyrics(track.id, lyricsBody(text));
      afterLyricsChanged(client, track.id, saved);
      toast("Lyrics saved");
      onDone();
    } catch (error) {
      setFailure(lyricsErrorText(error));
    } finally {
      setSaving(false);
    }
  };
  const stamp = () => {
    const element = area.current;
    const stamped = stampLine(text, element?.selectionStart ?? text.length, getPlayer().position());
    setText(stamped.text);
    requestAnimationFrame(() => {
      if (!element) return;
      element.focus();
      element.setSelectionRange(stamped.caret, stamped.caret);
      // Keep the caret clear of the bottom edge: two lines of room below it.
      const lineHeight = parseFloat(getComputedStyle(element).lineHeight) || 20;
      const caretTop = stamped.text.slice(0, stamped.caret).split("\n").length * lineHeight;
      if (caretTop + 2 * lineHeight > element.scrollTop + element.clientHeight) element.scrollTop = caretTop + 2 * lineHeight - element.clientHeight;
    });
  };
  return (
    <div className="lyrics-editor">
      <label>
        Lyrics {text.trim() !== "" && <span className="muted">{isSyncedLrc(text) ? "Synced (LRC)" : "Plain text"}</span>}
        <textarea
          ref={area}
          value={text}
          rows={16}
          placeholder={"Paste the lyrics here.\n\nTo sync them, start each line with a time:\n[00:12.50] First line\n[00:16.00] Second line"}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => event.key === "Escape" && event.stopPropagation()}
        />
      </label>
      <p className="muted">
        Plain text, or LRC with a time like [01:23.45] at the start of each line to sync it.
        {isCurrent ? " While the song plays, put the caret on a line and press Stamp line as it starts." : ""}
      </p>
      {failure && <p className="form-error">{failure}</p>}
      <div className="button-row">
        {isCurrent && (
          <button type="button" className="button" onClick={stamp}>
            Stamp line
          </button>
        )}
        <button type="button" className="button" onClick={onDone}>
          Cancel
        </button>
        <button type="button" className="button is-primary" disabled={saving || text.trim() === ""} onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}

function OptionsMenu({ track, answer, onEdit }: { track: PlayerTrack; answer: LyricsAnswer; onEdit: () => void }) {
  const client = useQueryClient();
  const [asking, setAsking] = useState(false);
  const run = async (call: () => Promise<LyricsAnswer>, done: (answer: LyricsAnswer) => void) => {
    try {
      const result = await call();
      afterLyricsChanged(client, track.id, result);
      done(result);
    } catch (error) {
      toast(lyricsErrorText(error), "error");
    }
  };
  const items: MenuItem[] = [
    { label: "Edit lyrics", onSelect: onEdit },
    ...(answer.source !== "manual"
      ? [{
          label: "Look online again",
          onSelect: () => void run(() => api.lookupLyrics(track.id), (a) => toast(a.status === "none" ? "No lyrics found online" : "Lyrics updated")),
        }]
      : []),
    { label: "Remove lyrics", danger: true, onSelect: () => setAsking(true) },
  ];
  return (
    <>
      <MenuButton label="Lyrics options" items={items} />
      {asking && (
        // Escape closes this question only, not the lyrics panel behind it.
        <div onKeyDown={(event) => event.key === "Escape" && event.preventDefault()}>
          <Modal title="Remove lyrics?" onClose={() => setAsking(false)}>
            <p>The lyrics for {track.title} are removed and won’t be looked up again. You can still add them yourself or look online later.</p>
            <div className="button-row">
              <button type="button" className="button" onClick={() => setAsking(false)}>
                Cancel
              </button>
              <button
                type="button"
                className="button is-danger"
                onClick={() => {
                  setAsking(false);
                  void run(() => api.deleteLyrics(track.id), () => toast("Lyrics removed"));
                }}
              >
                Remove
              </button>
            </div>
          </Modal>
        </div>
      )}
    </>
  );
}

/** A song on this computer that the Kestle doesn't hold: the origin's 404 says it has no lyrics, which no retry changes. */
export const noLyricsHere = (track: PlayerTrack, error: unknown) => isApiError(error) && error.status === 404 && track.id.startsWith("loct");

/** What a failed lyrics query shows: for music on this computer, the origin's own sentence. */
export function failureText(track: PlayerTrack, error: unknown): string {
  if (noLyricsHere(track, error)) return (error as Error).message;
  return lyricsErrorText(error);
}

export default function LyricsPanel({ onClose }: { onClose: () => void }) {
  const current = useCurrentTrack();
  const [editing, setEditing] = useState<PlayerTrack | null>(null);
  const track = editing ?? current;
  const query = useQuery({ ...lyricsQuery(track?.id ?? ""), enabled: !!track });
  const answer = query.data as LyricsAnswer | undefined;
  if (!track) return null;
  return (
    <SidePanel
      label="Lyrics"
      title={editing ? "Edit lyrics" : "Lyrics"}
      closeLabel="Close lyrics"
      onClose={onClose}
      actions={!editing && !track.owner && answer?.status === "ready" ? <OptionsMenu track={track} answer={answer} onEdit={() => setEditing(track)} /> : null}
    >
      <p className="muted">
        {track.title} · {track.artist}
      </p>
      {editing ? (
        <Editor track={editing} answer={answer} onDone={() => setEditing(null)} />
      ) : query.isPending ? (
        <p className="muted">
          <span className="spinner" aria-hidden="true" /> Loading lyrics
        </p>
      ) : query.isError ? (
        <div className="lyrics-error">
          <p>{failureText(track, query.error)}</p>
          {!noLyricsHere(track, query.error) && (
            <button type="button" className="button" onClick={() => void query.refetch()}>
              Try again
            </button>
          )}
        </div>
      ) : answer ? (
        <LyricsView track={track} answer={answer} onEdit={() => setEditing(track)} onCheck={() => void query.refetch()} />
      ) : null}
    </SidePanel>
  );
}
