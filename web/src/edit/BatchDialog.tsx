// The batch dialog: a preview of "Now" and "After" lines, then a pass over the items with a state
// per item, a stop after the current one, another pass for what failed or was stopped, and one
// undo for everything done. Also the runner's hook and its status bar.
import { useQueryClient } from "@tanstack/react-query";
import { Check, CircleAlert, X } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { libraryRefresh } from "../cache/invalidation";
import { countLabel } from "../services/format";
import { toast } from "../services/toast";
import { DialogFooter, ProgressBar } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { BatchRunner, nounCount, type FixResult, type Noun } from "./batch";
import "./edit.css";

/** One runner per screen, living as long as the screen. */
export function useBatchRunner(refresh?: () => Promise<unknown>): BatchRunner {
  const client = useQueryClient();
  const [runner] = useState(() => new BatchRunner({ refresh: refresh ?? (() => libraryRefresh(client)), toast }));
  useEffect(() => () => runner.dispose(), [runner]);
  return runner;
}

export function useRunnerState(runner: BatchRunner) {
  return useSyncExternalStore(runner.subscribe, runner.snapshot);
}

/** "{label}: {n items} changed." with Undo and Hide; or why undo is off. */
export function RunnerStatusBar({ runner }: { runner: BatchRunner }) {
  const state = useRunnerState(runner);
  if (state.undoOff && !state.last) {
    return (
      <div className="runner-bar" role="status">
        <span>{state.undoOff}</span>
        <button type="button" className="icon-button" aria-label="Hide" title="Hide" onClick={() => runner.hide()}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    );
  }
  if (!state.last) return null;
  const total = state.last.done.length;
  return (
    <div className="runner-bar" role="status">
      <span>
        {state.undoing !== null ? `Putting back ${state.undoing} of ${nounCount(total, state.last.noun)}` : `${state.last.label}: ${nounCount(total, state.last.noun)} changed.`}
      </span>
      <button type="button" className="button is-small" disabled={state.undoing !== null} onClick={() => void runner.undo()}>
        Undo
      </button>
      <button type="button" className="icon-button" aria-label="Hide" title="Hide" onClick={() => runner.hide()}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

export interface BatchItem {
  id: string;
  name: string;
  detail?: string;
  place?: string | null;
  noun: Noun;
}

export interface BatchLine {
  /** Index of the item the line belongs to. */
  op: number;
  from: string;
  to: string;
  /** A picture of the value after, shown above its words (a cover); a click shows it bigger. */
  toPicture?: { src: string; onBigger: () => void };
}

type ItemState = "waiting" | "saving" | "done" | "failed" | "stopped";

const STATE_TEXT: Record<Exclude<ItemState, "saving">, string> = {
  waiting: "Waiting",
  done: "Changed",
  failed: "Couldn't be changed",
  stopped: "Not changed",
};

/** "Changes on this computer only." and the like, from the items' places. */
export function placeLine(items: readonly BatchItem[], noun: Noun): string {
  const count = { computer: 0, kestle: 0, both: 0 };
  for (const item of items) count[(item.place === "computer" || item.place === "both" ? item.place : "kestle") as keyof typeof count]++;
  const kinds = (Object.keys(count) as (keyof typeof count)[]).filter((kind) => count[kind] > 0);
  if (kinds.length === 1) {
    return { computer: "Changes on this computer only.", kestle: "Changes in your Kestle only.", both: "Changes on this computer and in your Kestle." }[kinds[0]];
  }
  const where = { computer: "on this computer", kestle: "in your Kestle", both: "in both" };
  const parts = kinds.map((kind, index) => `${index === 0 ? nounCount(count[kind], noun) : count[kind]} ${where[kind]}`);
  return `Changes ${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}.`;
}

/** The headline and detail of a finished pass. */
export function batchSummary(total: number, done: number, failed: number, stopped: number, noun: Noun): { headline: string; detail: string[] } {
  const failures = failed === 1 ? "The one marked in red says why it couldn't be changed." : `The ${failed} marked in red say why they couldn't be changed.`;
  if (stopped > 0) {
    const detail = failed > 0 ? [failures] : [];
    detail.push(stopped === 1 ? "1 wasn't started, so it stays as before." : `${stopped} weren't started, so they stay as before.`);
    detail.push("Save the rest, or Undo what changed.");
    return { headline: `Stopped: ${done} of ${nounCount(total, noun)} changed`, detail };
  }
  if (failed === 0) return { headline: `${nounCount(total, noun)} changed`, detail: ["Undo puts them all back as they were."] };
  if (done === 0) return { headline: `${nounCount(total, noun)} couldn't be changed`, detail: [failures, "Try them again, or Undo what changed."] };
  return { headline: `${nounCount(done, noun)} changed, ${failed} couldn't be`, detail: [failures, "Try them again, or Undo what changed."] };
}

export function BatchDialog({
  title,
  note,
  label,
  noun,
  items,
  lines,
  runner,
  fix,
  onClose,
  onSaved,
  caption,
  canLeaveOut = false,
}: {
  title: string;
  note: string;
  label: string;
  noun: Noun;
  items: BatchItem[];
  lines: BatchLine[];
  runner: BatchRunner;
  fix: (index: number) => Promise<FixResult>;
  onClose: () => void;
  /** Tells the caller something was saved; it ends picking and clears what was ticked. */
  onSaved?: () => void;
  /** The table's own heading, such as "Covers to save". */
  caption?: string;
  /** Each row has a tick box, so the user can leave an item out before starting. */
  canLeaveOut?: boolean;
}) {
  const [phase, setPhase] = useState<"ready" | "saving" | "stopping" | "finished" | "undoing">("ready");
  const [states, setStates] = useState<ItemState[]>(() => items.map(() => "waiting"));
  const [errors, setErrors] = useState<Record<number, string>>({});
  const [pass, setPass] = useState({ total: items.length, through: 0 });
  const [anyDone, setAnyDone] = useState(false);
  const [leftOut, setLeftOut] = useState<Set<number>>(() => new Set());
  const included = items.map((_, index) => index).filter((index) => !leftOut.has(index));
  const stop = useRef<AbortController | null>(null);
  const rows = useRef<Record<number, HTMLTableRowElement | null>>({});
  const runnerState = useRunnerState(runner);

  const run = async (indexes: number[], append: boolean) => {
    stop.current = new AbortController();
    setPhase("saving");
    setPass({ total: indexes.length, through: 0 });
    const result = await runner.apply(
      label,
      indexes,
      (index) => fix(index),
      {
        signal: stop.current.signal,
        onStart: (at) => {
          const index = indexes[at];
          setStates((current) => current.map((state, i) => (i === index ? "saving" : state)));
          setPass({ total: indexes.length, through: at + 1 });
          rows.current[index]?.scrollIntoView?.({ block: "nearest" });
        },
        onEnd: (at, error) => {
          const index = indexes[at];
          setStates((current) => current.map((state, i) => (i === index ? (error ? "failed" : "done") : state)));
          setErrors((current) => {
            const next = { ...current };
            if (error) next[index] = error;
            else delete next[index];
            return next;
          });
        },
      },
      noun,
      append,
    );
    const stoppedSet = new Set(result.stopped);
    setStates((current) => current.map((state, i) => (stoppedSet.has(i) ? "stopped" : state)));
    if (result.done.length > 0) setAnyDone(true);
    setPhase("finished");
  };

  const close = () => {
    if (phase === "saving" || phase === "stopping" || phase === "undoing") return;
    if (anyDone) {
      void runner.refresh();
      onSaved?.();
    }
    onClose();
  };

  const done = states.filter((state) => state === "done").length;
  const failed = states.filter((state) => state === "failed").length;
  const stopped = states.filter((state) => state === "stopped").length;
  const busy = phase === "saving" || phase === "stopping" || phase === "undoing";
  const summary = phase === "finished" ? batchSummary(included.length, done, failed, stopped, noun) : null;
  const heading = noun === "album" ? "Album" : noun === "song" ? "Song" : "Album or song";

  return (
    <Modal wide title={title} onClose={close} locked={busy}>
      <div className="batch-dialog">
        {phase === "ready" && <p>{note}</p>}
        {phase === "ready" && <p className="page-note">{placeLine(included.length > 0 ? included.map((index) => items[index]) : items, noun)}</p>}
        {busy && phase !== "undoing" && (
          <div>
            <p role="status">
              Saving {pass.through} of {pass.total}
              {phase === "stopping" ? " · Stopping after this one" : ""}
            </p>
            <ProgressBar share={pass.total ? pass.through / pass.total : 0} label="Saving" />
          </div>
        )}
        {summary && (
          <div role="status">
            <p className="batch-headline">{summary.headline}</p>
            {summary.detail.map((line) => (
              <p key={line} className="page-note">
                {line}
              </p>
            ))}
          </div>
        )}
        <div className="batch-table-wrap">
          <table className="batch-table">
            {caption && <caption className="batch-caption">{caption}</caption>}
            <thead>
              <tr>
                <th scope="col">{heading}</th>
                <th scope="col">Now</th>
                <th scope="col">After</th>
                <th scope="col">
                  <span className="visually-hidden">State</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {items.map((item, index) => {
                // Once started, a row left out is no longer part of the batch.
                if (phase !== "ready" && leftOut.has(index)) return null;
                const own = lines.filter((line) => line.op === index);
                const state = states[index];
                return own.map((line, at) => (
                  <tr key={`${index}-${at}`} ref={at === 0 ? (row) => void (rows.current[index] = row) : undefined} className={`is-${state}`} data-item={item.id}>
                    <td>
                      {at === 0 && (
                        <div className="batch-item">
                          {canLeaveOut && phase === "ready" && (
                            <input
                              type="checkbox"
                              className="batch-tick"
                              aria-label={`Include ${item.name}`}
                              checked={!leftOut.has(index)}
                              onChange={() =>
                                setLeftOut((was) => {
                                  const next = new Set(was);
                                  if (next.has(index)) next.delete(index);
                                  else next.add(index);
                                  return next;
                                })
                              }
                            />
                          )}
                          <span>
                            <span className="batch-name">{item.name}</span>
                            {item.detail && <span className="page-note batch-detail">{item.detail}</span>}
                          </span>
                        </div>
                      )}
                    </td>
                    <td className="page-note">{line.from}</td>
                    <td>
                      {line.toPicture && (
                        <button type="button" className="clean-up-thumb batch-picture" aria-label={`See the cover for ${item.name} bigger`} onClick={line.toPicture.onBigger}>
                          <img src={line.toPicture.src} alt="" />
                        </button>
                      )}
                      {line.to}
                      {at === own.length - 1 && errors[index] && <p className="field-error">{errors[index]}</p>}
                    </td>
                    <td>{at === 0 && <ItemMark state={state} />}</td>
                  </tr>
                ));
              })}
            </tbody>
          </table>
        </div>
      </div>
      <DialogFooter>
        {phase === "ready" && (
          <>
            <span className="page-note batch-footnote">You can undo this right after.</span>
            <button type="button" className="button" onClick={onClose}>
              Cancel
            </button>
            <button type="button" className="button is-primary" disabled={included.length === 0} onClick={() => void run(included, false)}>
              Change {countLabel(included.length, noun === "item" ? "item" : noun)}
            </button>
          </>
        )}
        {busy && phase !== "undoing" && (
          <button
            type="button"
            className="button"
            disabled={phase === "stopping"}
            onClick={() => {
              stop.current?.abort();
              setPhase("stopping");
            }}
          >
            Stop
          </button>
        )}
        {phase === "finished" && (
          <>
            {runnerState.last && done > 0 && (
              <button
                type="button"
                className="button"
                onClick={async () => {
                  setPhase("undoing");
                  await runner.undo();
                  setAnyDone(false);
                  setPhase("finished");
                  // Undone or not, the batch is over: picking ends as after any saved batch.
                  onSaved?.();
                  onClose();
                }}
              >
                Undo
              </button>
            )}
            {(stopped > 0 || failed > 0) && (
              <button
                type="button"
                className="button"
                onClick={() =>
                  void run(
                    states.map((state, index) => (state === "failed" || state === "stopped" ? index : -1)).filter((index) => index >= 0),
                    true,
                  )
                }
              >
                {stopped > 0 ? "Save the rest" : "Try those again"}
              </button>
            )}
            <button type="button" className="button is-primary" onClick={close}>
              Done
            </button>
          </>
        )}
        {phase === "undoing" && <p role="status">Putting back…</p>}
      </DialogFooter>
    </Modal>
  );
}

function ItemMark({ state }: { state: ItemState }) {
  if (state === "saving") return <span className="batch-mark is-saving" role="img" aria-label="Saving" />;
  const icon = state === "done" ? <Check size={15} /> : state === "failed" ? <CircleAlert size={15} /> : null;
  return (
    <span className={`batch-mark is-${state}`}>
      {icon}
      {STATE_TEXT[state]}
    </span>
  );
}
