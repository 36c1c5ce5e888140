// The equaliser panel: presets and the user's own, the curve, the band list, preamp and compare,
// the signal line, and import and export of parametric-EQ text. Every change goes through the store.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useCurrentTrack } from "../player/index";
import { SidePanel } from "../player/SidePanel";
import { Modal } from "../ui/Modal";
import { CopyButton } from "../ui/CopyButton";
import {
  curveResponse,
  effectivePreamp,
  EQ_LIMITS,
  EQ_PRESETS,
  FILTER_KINDS,
  formatEqText,
  hasGain,
  logFrequencies,
  newBand,
  parseEqText,
  peakPreamp,
  type EqBand,
  type FilterKind,
} from "./eq";
import { eqOutput } from "./eq_output";
import { eqStore } from "./eq_store";

export const MAX_PRESET_FILE_BYTES = 1024 * 1024;
const TOO_BIG = "That file is too big for a preset.";

const useEq = () => useSyncExternalStore(eqStore.subscribe, eqStore.get);
const signed = (x: number) => `${x > 0 ? "+" : x < 0 ? "−" : ""}${Math.abs(x).toFixed(1)}`;

/** Reads a preset file the user picked, refusing anything over 1 MiB before reading it. */
export async function readPresetFile(file: Blob): Promise<{ text: string } | { error: string }> {
  if (file.size > MAX_PRESET_FILE_BYTES) return { error: TOO_BIG };
  return { text: await file.text() };
}

export function exportFileName(name: string): string {
  return `${name.replace(/[\\/:*?"<>|]/g, "_")} ParametricEQ.txt`;
}

const CURVE = { width: 320, height: 200, left: 30, right: 12, top: 24, bottom: 22 };
const AXIS_LOW = 1000 * 2 ** (-17.5 / 3);
const AXIS_HIGH = 1000 * 2 ** (13.5 / 3);
const roundFreq = (f: number) => (f < 100 ? Math.round(f * 10) / 10 : f < 1000 ? Math.round(f) : Math.round(f / 10) * 10);
const roundGain = (g: number) => Math.round(g * 10) / 10;
const clampTo = (x: number, low: number, high: number) => Math.min(high, Math.max(low, x));

const xOf = (f: number) =>
  CURVE.left + ((Math.log(f) - Math.log(AXIS_LOW)) / (Math.log(AXIS_HIGH) - Math.log(AXIS_LOW))) * (CURVE.width - CURVE.left - CURVE.right);
const yOf = (db: number) => CURVE.top + ((15 - clampTo(db, -16, 16)) / 30) * (CURVE.height - CURVE.top - CURVE.bottom);
const freqAt = (x: number) =>
  Math.exp(Math.log(AXIS_LOW) + ((x - CURVE.left) / (CURVE.width - CURVE.left - CURVE.right)) * (Math.log(AXIS_HIGH) - Math.log(AXIS_LOW)));
const gainAt = (y: number) => 15 - ((y - CURVE.top) / (CURVE.height - CURVE.top - CURVE.bottom)) * 30;

/** The curve: a press on the empty plot adds a peak there and drags it; a press on a point drags that band. */
function Curve({ bands, dim, selected, onSelect }: { bands: EqBand[]; dim: boolean; selected: number | null; onSelect: (band: number | null) => void }) {
  const { width, height } = CURVE;
  const frequencies = logFrequencies(260, AXIS_LOW, AXIS_HIGH);
  const values = curveResponse(bands, frequencies, 48000);
  const path = frequencies.map((f, i) => `${i ? "L" : "M"}${xOf(f).toFixed(1)},${yOf(values[i] || 0).toFixed(1)}`).join(" ");
  const drag = useRef<{ band: number; gesture: string } | null>(null);
  const point = (event: React.PointerEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    return { x: ((event.clientX - box.left) / box.width) * width, y: ((event.clientY - box.top) / box.height) * height };
  };
  const inPlot = ({ x, y }: { x: number; y: number }) =>
    x >= CURVE.left && x <= width - CURVE.right && y >= CURVE.top && y <= height - CURVE.bottom;
  const valuesAt = ({ x, y }: { x: number; y: number }) => ({
    freq: clampTo(roundFreq(freqAt(x)), 20, 20000),
    gain: clampTo(roundGain(gainAt(y)), -20, 20),
  });
  return (
    <svg
      className={dim ? "eq-curve is-dim" : "eq-curve"}
      viewBox={`0 0 ${width} ${height}`}
      role="img"
      aria-label="EQ curve. Click to add a band."
      onPointerDown={(event) => {
        const at = point(event);
        const gesture = `drag-${Date.now()}`;
        const hit = (event.target as Element).getAttribute("data-band");
        if (hit !== null) {
          drag.current = { band: Number(hit), gesture };
          onSelect(Number(hit));
        } else if (inPlot(at) && bands.length < EQ_LIMITS.bands) {
          const { freq, gain } = valuesAt(at);
          eqStore.edit((p) => ({ bands: [...p.bands, { ...newBand(freq), gain }] }), gesture);
          drag.current = { band: bands.length, gesture };
          onSelect(bands.length);
        } else {
          onSelect(null);
          return;
        }
        event.currentTarget.setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => {
        const current = drag.current;
        if (!current) return;
        const { freq, gain } = valuesAt(point(event));
        const band = eqStore.profile().bands[current.band];
        if (!band) return;
        eqStore.updateBand(current.band, hasGain(band.type) ? { freq, gain } : { freq }, current.gesture);
      }}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
    >
      {[-12, -6, 0, 6, 12].map((db) => (
        <line key={db} x1={CURVE.left} x2={width - CURVE.right} y1={yOf(db)} y2={yOf(db)} className={db === 0 ? "grid is-zero" : "grid"} />
      ))}
      <path d={path} className="curve" fill="none" />
      {bands.map((band, i) => (
        <circle
          key={i}
          data-band={i}
          cx={xOf(clampTo(band.freq, 20, 20000))}
          cy={yOf(hasGain(band.type) ? clampTo(band.gain, -15, 15) : 0)}
          r={i === selected ? 8 : 6}
          className={band.on ? "point is-on" : "point"}
        />
      ))}
    </svg>
  );
}

function NumberField({ label, value, min, max, decimals, unit, disabled, onCommit }: {
  label: string;
  value: number;
  min: number;
  max: number;
  decimals: number;
  unit?: string;
  disabled?: boolean;
  onCommit: (value: number) => void;
}) {
  const shown = String(Number(value.toFixed(decimals)));
  const [text, setText] = useState(shown);
  const [invalid, setInvalid] = useState(false);
  useEffect(() => setText(shown), [shown]);
  return (
    <input
      aria-label={label}
      className={invalid ? "number-field is-invalid" : "number-field"}
      value={text}
      disabled={disabled}
      inputMode="decimal"
      onChange={(event) => {
        setText(event.target.value);
        const number = Number(event.target.value.replace(",", "."));
        const ok = event.target.value.trim() !== "" && Number.isFinite(number) && number >= min && number <= max;
        setInvalid(!ok);
        if (ok) {
          const rounded = Number(number.toFixed(decimals));
          if (rounded !== value) onCommit(rounded);
        }
      }}
      onBlur={() => {
        setInvalid(false);
        setText(shown);
      }}
      title={unit}
    />
  );
}

function BandRow({ band, index, selected, onSelect }: { band: EqBand; index: number; selected: boolean; onSelect: () => void }) {
  const n = index + 1;
  const update = (fields: Partial<EqBand>, field: string) => eqStore.updateBand(index, fields, `field-${index}-${field}`);
  return (
    <li className={selected ? "eq-band is-selected" : "eq-band"} onFocus={onSelect} onClick={onSelect}>
      <input type="checkbox" aria-label={`Band ${n} on`} title="Turn this band on or off" checked={band.on} onChange={(e) => update({ on: e.target.checked }, "on")} />
      <span>{n}</span>
      <select aria-label={`Band ${n} type`} value={band.type} onChange={(e) => update({ type: e.target.value as FilterKind, gain: hasGain(e.target.value as FilterKind) ? band.gain : 0 }, "type")}>
        {FILTER_KINDS.map((kind) => (
          <option key={kind.type} value={kind.type}>
            {kind.label}
          </option>
        ))}
      </select>
      <NumberField label={`Band ${n} frequency`} unit="Hz" value={band.freq} min={10} max={22000} decimals={1} onCommit={(freq) => update({ freq }, "freq")} />
      <NumberField label={`Band ${n} gain`} unit="dB" value={band.gain} min={-20} max={20} decimals={1} disabled={!hasGain(band.type)} onCommit={(gain) => update({ gain }, "gain")} />
      <NumberField label={`Band ${n} Q`} value={band.q} min={0.1} max={10} decimals={2} onCommit={(q) => update({ q }, "q")} />
      <button type="button" className="icon-button" aria-label={`Remove band ${n}`} onClick={() => eqStore.edit((p) => ({ bands: p.bands.filter((_, i) => i !== index) }))}>
        <span aria-hidden="true">✕</span>
      </button>
    </li>
  );
}

function ImportDialog({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState("");
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const parsed = parseEqText(text);
  const open = async (file: File | undefined) => {
    if (!file) return;
    const read = await readPresetFile(file);
    if ("error" in read) {
      setError(read.error);
      return;
    }
    setError(null);
    setText(read.text);
    if (!name) setName(file.name.replace(/\.txt$/i, "").replace(/ ParametricEQ$/, ""));
  };
  const importIt = () => {
    const peak = peakPreamp(parsed.bands);
    const preamp = parsed.preamp !== null && parsed.preamp < peak ? parsed.preamp : null;
    eqStore.add({ name: name.trim() || "Imported", preamp, bands: parsed.bands });
    onClose();
  };
  return (
    <Modal title="Import a preset" onClose={onClose}>
      <p>
        Paste Equalizer APO text, or open a ParametricEQ.txt.{" "}
        <a href="https://autoeq.app" target="_blank" rel="noreferrer">
          Get one for your headphones from AutoEq
        </a>
      </p>
      <label>
        Name
        <input maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <textarea aria-label="Preset text" rows={8} value={text} placeholder={"Preamp: -6.2 dB\nFilter 1: ON LSC Fc 105 Hz Gain 6.4 dB Q 0.70"} onChange={(e) => setText(e.target.value)} />
      <label className="button">
        Open file
        <input type="file" accept=".txt,text/plain" hidden onChange={(e) => void open(e.target.files?.[0])} />
      </label>
      {error && <p className="form-error">{error}</p>}
      {text.trim() && (
        <>
          <p>
            {parsed.bands.length} {parsed.bands.length === 1 ? "filter" : "filters"}
            {parsed.preamp !== null ? `, preamp ${parsed.preamp} dB` : ""}
          </p>
          {parsed.skipped.length > 0 && (
            <>
              <p>The EQ can't play these lines, so they're left out:</p>
              <pre>{parsed.skipped.join("\n")}</pre>
            </>
          )}
        </>
      )}
      <div className="button-row">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button is-primary" disabled={parsed.bands.length === 0} onClick={importIt}>
          Import
        </button>
      </div>
    </Modal>
  );
}

function ExportDialog({ onClose }: { onClose: () => void }) {
  const profile = eqStore.profile();
  const text = formatEqText(profile);
  const save = () => {
    const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = exportFileName(profile.name);
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  };
  return (
    <Modal title="Export" onClose={onClose}>
      <p>Equalizer APO text, as AutoEq writes it. Works in Equalizer APO, Wavelet, Poweramp and more.</p>
      <textarea readOnly rows={8} value={text} aria-label="Preset text" />
      <div className="button-row">
        <CopyButton text={text} />
        <button type="button" className="button" onClick={save}>
          Save file
        </button>
        <button type="button" className="button is-primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}

function SignalLine() {
  const state = useEq();
  const track = useCurrentTrack();
  if (!state.on) return <p className="eq-signal">Off. Original quality, untouched.</p>;
  if (!state.outputRate) return <p className="eq-signal">Starts when you press play.</p>;
  const source = !track ? "Source" : track.preview ? "Preview" : typeof track.badge === "string" && track.badge ? track.badge : "Source";
  const preamp = effectivePreamp(eqStore.profile().bands, state);
  const rate = Number((state.outputRate / 1000).toFixed(1));
  return (
    <p className="eq-signal">
      {source} → {state.bypass ? "EQ bands off" : "EQ"}, preamp {signed(preamp)} dB, limiter → {rate} kHz output
    </p>
  );
}

export default function EqPanel({ onClose }: { onClose: () => void }) {
  const state = useEq();
  const profile = eqStore.profile();
  const builtIn = profile.id.startsWith("preset:");
  const [dialog, setDialog] = useState<"none" | "import" | "export">("none");
  const [selected, setSelected] = useState<number | null>(null);
  const preamp = effectivePreamp(profile.bands, state);
  const shownSelection = selected !== null && selected < profile.bands.length ? selected : null;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || dialog !== "none") return;
      const target = event.target as HTMLElement | null;
      const editing = !!target && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));
      if (editing) return;
      const command = event.ctrlKey || event.metaKey;
      const key = event.key.toLowerCase();
      if (command && key === "z" && !event.shiftKey) eqStore.undo();
      else if (command && ((key === "z" && event.shiftKey) || key === "y")) eqStore.redo();
      else if (!command && !event.altKey && (event.key === "Delete" || event.key === "Backspace") && shownSelection !== null) {
        eqStore.edit((p) => ({ bands: p.bands.filter((_, i) => i !== shownSelection) }));
        setSelected(null);
      } else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dialog, shownSelection]);
  const guard = (then: () => void) => {
    if (state.draft && !window.confirm(builtIn ? `You changed ${profile.name}. Save it as your own preset first?` : `You changed ${profile.name} and haven't saved it.`)) return;
    if (state.draft) eqStore.cancel();
    then();
  };
  return (
    <SidePanel
      label="EQ"
      title={
        <>
          EQ <span className="tag">Beta</span>
        </>
      }
      closeLabel="Close EQ"
      onClose={onClose}
      actions={
        <button
          type="button"
          role="switch"
          aria-checked={state.on}
          className="button is-small"
          title={state.on ? "Turn the EQ off. Music plays untouched." : "Turn the EQ on"}
          onClick={() => eqStore.setOn(!state.on)}
        >
          {state.on ? "On" : "Off"}
        </button>
      }
    >
      {state.unavailable && <p className="form-error">This browser can't run the EQ. Music plays without it.</p>}
      <div className="eq-presets">
        <select aria-label="Preset" value={state.activeId} onChange={(e) => guard(() => eqStore.select(e.target.value))}>
          {state.profiles.length > 0 && (
            <optgroup label="Yours">
              {state.profiles.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </optgroup>
          )}
          {(["sound", "genre"] as const).map((group) => (
            <optgroup key={group} label={group === "sound" ? "Sound" : "Genre"}>
              {EQ_PRESETS.filter((p) => p.group === group).map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
        <button type="button" className="button is-small" title="New flat preset of your own" onClick={() => guard(() => eqStore.add({ name: `My EQ ${state.profiles.length + 1}`, preamp: null, bands: [] }))}>
          New preset
        </button>
        <button type="button" className="button is-small" title="Import a preset for your headphones (AutoEq or Equalizer APO text)" onClick={() => guard(() => setDialog("import"))}>
          Import a preset
        </button>
        <button type="button" className="button is-small" title="Export as Equalizer APO text, for other EQ apps" onClick={() => setDialog("export")}>
          Export this preset
        </button>
        <button
          type="button"
          className="button is-small"
          disabled={builtIn}
          title={builtIn ? "Built-in presets can't be deleted" : undefined}
          onClick={() => window.confirm(`Delete ${profile.name}?`) && eqStore.remove(profile.id)}
        >
          Delete this preset
        </button>
      </div>
      <div className="eq-status">
        <span>
          {state.draft ? (builtIn ? "Changed. Save to keep it as your own preset." : "Changed, not saved yet.") : "about" in profile ? String((profile as { about: string }).about) : ""}
        </span>
        <button type="button" className="button is-small" disabled={state.undo.length === 0} title="Undo (Ctrl+Z)" onClick={() => eqStore.undo()}>
          Undo
        </button>
        <button type="button" className="button is-small" disabled={state.redo.length === 0} title="Redo (Ctrl+Y)" onClick={() => eqStore.redo()}>
          Redo
        </button>
        {state.draft && (
          <>
            <button type="button" className="button is-small" title="Go back to the preset as saved" onClick={() => eqStore.cancel()}>
              Cancel
            </button>
            <button type="button" className="button is-small is-primary" onClick={() => eqStore.save()}>
              {builtIn ? "Save as mine" : "Save"}
            </button>
          </>
        )}
      </div>
      <Curve bands={profile.bands} dim={!state.on} selected={shownSelection} onSelect={setSelected} />
      <ol className="eq-bands">
        {profile.bands.map((band, i) => (
          <BandRow key={i} band={band} index={i} selected={i === shownSelection} onSelect={() => setSelected(i)} />
        ))}
      </ol>
      <button type="button" className="button is-small" disabled={profile.bands.length >= EQ_LIMITS.bands} onClick={() => eqStore.edit((p) => ({ bands: [...p.bands, newBand()] }))}>
        Add band
      </button>
      <div className="eq-preamp">
        <span title="One level for every preset, so switching presets never jumps the volume">Preamp</span>
        <label>
          <input type="checkbox" checked={state.preamp === null} onChange={(e) => eqStore.setPreamp(e.target.checked ? null : 0)} /> Auto
        </label>
        {state.preamp === null ? (
          <span>{signed(preamp)} dB</span>
        ) : (
          <NumberField label="Preamp in dB" value={state.preamp} min={-30} max={10} decimals={1} onCommit={(value) => eqStore.setPreamp(value)} />
        )}
        <button type="button" className="button is-small" disabled={!state.on} aria-pressed={state.bypass} onClick={() => eqStore.setBypass(!state.bypass)}>
          Compare
        </button>
        {state.clipped && (
          <button type="button" className="button is-small is-danger" onClick={() => eqOutput.resetClip()}>
            Distorting
          </button>
        )}
      </div>
      <SignalLine />
      {dialog === "import" && <ImportDialog onClose={() => setDialog("none")} />}
      {dialog === "export" && <ExportDialog onClose={() => setDialog("none")} />}
    </SidePanel>
  );
}
