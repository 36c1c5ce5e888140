// The equaliser panel: presets and the user's own, the curve, the band list, preamp and compare,
// the signal line, and import and export of parametric-EQ text. Every change goes through the store;
// the panel keeps only its selection, its dialogs, name editing and the wide layout.
import { X } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useCurrentTrack } from "../player/index";
import { keyBelongsToFocus } from "../player/keys";
import { SidePanel } from "../player/SidePanel";
import { storage } from "../services/storage";
import { usesCommandKey } from "../services/platform";
import { effectivePreamp, EQ_LIMITS, EQ_PRESETS, FILTER_KINDS, hasGain, newBand, type EqBand, type EqProfile, type FilterKind } from "./eq";
import { DeleteDialog, ExportDialog, ImportDialog, UnsavedDialog } from "./EqDialogs";
import { EqCurve } from "./EqCurve";
import { eqOutput } from "./eq_output";
import { eqStore, type EqState } from "./eq_store";
import { NumberField } from "./NumberField";
import { curveGeometry, FIELD_RULES, signedDb } from "./panel_math";
import "./eq_panel.css";

export { MAX_PRESET_FILE_BYTES, readPresetFile, exportFileName } from "./EqDialogs";

const WIDE_KEY = "sonvella.eq.wide";
const WIDE_SCREEN = "(min-width: 1100px)";
const KIND_TITLES: Record<FilterKind, string> = {
  peak: "Peak: raises or lowers the sound around one frequency",
  lowShelf: "Low shelf: raises or lowers everything below the frequency",
  highShelf: "High shelf: raises or lowers everything above the frequency",
  lowPass: "Low-pass: cuts everything above the frequency",
  highPass: "High-pass: cuts everything below the frequency",
};

type Dialog = "none" | "import" | "export" | "unsaved" | "delete";

const useEq = () => useSyncExternalStore(eqStore.subscribe, eqStore.get);

function useMatches(query: string): boolean {
  return useSyncExternalStore(
    (listener) => {
      const list = window.matchMedia(query);
      list.addEventListener("change", listener);
      return () => list.removeEventListener("change", listener);
    },
    () => window.matchMedia(query).matches,
  );
}

/** The width the curve may take: the panel body's content width, followed as it changes. */
function useAvailableWidth(box: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(320);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setWidth(element.clientWidth);
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    return () => observer?.disconnect();
  }, [box]);
  return width;
}

function keyNames() {
  const apple = usesCommandKey();
  return { undo: apple ? "⌘Z" : "Ctrl+Z", redo: apple ? "⇧⌘Z" : "Ctrl+Y", alt: apple ? "Option" : "Alt" };
}

/** The sentence under the preamp: what the preamp does with this preset, then the limiter. */
export function preampNote(state: Pick<EqState, "bypass" | "preamp" | "on">, preampInUse: number): string | null {
  const limiter = " A safety limiter catches any peaks that would distort.";
  if (state.bypass) return `Comparing: you hear it without the EQ, at the same volume.${limiter}`;
  if (!state.on) return null;
  if (state.preamp !== null) return `Your preamp, ${signedDb(state.preamp)}, plays with every preset.${limiter}`;
  if (preampInUse < 0) return `Auto lowers this preset ${Math.abs(preampInUse).toFixed(1)} dB, so it's as loud as without the EQ.${limiter}`;
  return `Auto: this preset doesn't make the music louder, so nothing to take back.${limiter}`;
}

function SignalLine({ state, preamp }: { state: EqState; preamp: number }) {
  const track = useCurrentTrack();
  if (!state.on) return <p className="eq-signal">Off. Original quality, untouched.</p>;
  if (!state.outputRate) return <p className="eq-signal">Starts when you press play.</p>;
  const source = !track ? "Source" : track.preview ? "Preview" : typeof track.badge === "string" && track.badge ? track.badge : "Source";
  const rate = Number((state.outputRate / 1000).toFixed(1));
  return (
    <p className="eq-signal">
      {source} → {state.bypass ? "EQ bands off" : "EQ"}, preamp {signedDb(preamp)}, limiter → {rate} kHz output
    </p>
  );
}

function BandRow({ band, index, selected, onSelect }: { band: EqBand; index: number; selected: boolean; onSelect: () => void }) {
  const n = index + 1;
  const update = (fields: Partial<EqBand>, field: string, dragGesture?: string) =>
    eqStore.updateBand(index, fields, dragGesture ?? `field-${index}-${field}`);
  return (
    <li className={selected ? "eq-band is-selected" : "eq-band"} onFocus={onSelect} onClick={onSelect}>
      <input type="checkbox" aria-label={`Band ${n} on`} title="Turn this band on or off" checked={band.on} onChange={(e) => update({ on: e.target.checked }, "on")} />
      <span className="eq-band-number">{n}</span>
      <select
        aria-label={`Band ${n} type`}
        title={KIND_TITLES[band.type]}
        value={band.type}
        onChange={(e) => {
          const type = e.target.value as FilterKind;
          update({ type, gain: hasGain(type) ? band.gain : 0 }, "type");
        }}
      >
        {FILTER_KINDS.map((kind) => (
          <option key={kind.type} value={kind.type}>
            {kind.label}
          </option>
        ))}
      </select>
      <NumberField
        label={`Band ${n} frequency`}
        unit="Hz"
        tip="Frequency: low numbers are bass, high numbers are treble"
        value={band.freq}
        rule={FIELD_RULES.freq}
        onCommit={(freq, drag) => update({ freq }, "freq", drag)}
      />
      <NumberField
        label={`Band ${n} gain`}
        unit="dB"
        tip="Gain: how much to raise (+) or lower (-) the sound here"
        value={band.gain}
        rule={FIELD_RULES.gain}
        disabled={!hasGain(band.type)}
        onCommit={(gain, drag) => update({ gain }, "gain", drag)}
      />
      <NumberField
        label={`Band ${n} Q`}
        tip="Width: a low Q is broad and gentle, a high Q narrow and precise"
        value={band.q}
        rule={FIELD_RULES.q}
        onCommit={(q, drag) => update({ q }, "q", drag)}
      />
      <button type="button" className="icon-button" aria-label={`Remove band ${n}`} onClick={() => eqStore.edit((p) => ({ bands: p.bands.filter((_, i) => i !== index) }))}>
        <X size={18} aria-hidden="true" />
      </button>
    </li>
  );
}

function PresetPicker({ state, onChoose }: { state: EqState; onChoose: (id: string) => void }) {
  return (
    <select aria-label="Preset" value={state.activeId} onChange={(e) => onChoose(e.target.value)}>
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
  );
}

/** The preset name being edited: Enter or leaving commits a non-empty trimmed name, Escape gives up. */
function NameField({ profile, onDone }: { profile: EqProfile; onDone: () => void }) {
  const [name, setName] = useState(profile.name);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit && name.trim()) eqStore.rename(profile.id, name.trim());
    onDone();
  };
  return (
    <input
      aria-label="Preset name"
      autoFocus
      maxLength={80}
      value={name}
      onChange={(e) => setName(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(event) => {
        if (event.key === "Enter") finish(true);
        else if (event.key === "Escape") {
          // Escape gives up the name only; the panel stays open.
          event.preventDefault();
          event.stopPropagation();
          finish(false);
        }
      }}
    />
  );
}

export default function EqPanel({ onClose }: { onClose: () => void }) {
  const state = useEq();
  const profile = eqStore.profile();
  const builtIn = profile.id.startsWith("preset:");
  const about = builtIn ? EQ_PRESETS.find((p) => p.id === profile.id)?.about ?? "" : "";
  const [dialog, setDialog] = useState<Dialog>("none");
  const [held, setHeld] = useState<(() => void) | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [naming, setNaming] = useState(false);
  const [wide, setWide] = useState(() => storage.get(WIDE_KEY) === "on");
  const wideScreen = useMatches(WIDE_SCREEN);
  const shownWide = wide && wideScreen;
  const body = useRef<HTMLDivElement>(null);
  const geometry = curveGeometry(useAvailableWidth(body), shownWide);
  const keys = keyNames();
  const preamp = effectivePreamp(profile.bands, state);
  const shownSelection = selected !== null && selected < profile.bands.length ? selected : null;
  const panel = useRef<HTMLElement | null>(null);

  const removeBand = (index: number) => {
    eqStore.edit((p) => ({ bands: p.bands.filter((_, i) => i !== index) }));
    setSelected(null);
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || dialog !== "none" || naming) return;
      if (keyBelongsToFocus(event, panel.current ?? undefined)) return;
      const command = usesCommandKey() ? event.metaKey : event.ctrlKey;
      const key = event.key.toLowerCase();
      if (command && key === "z" && !event.shiftKey) eqStore.undo();
      else if (command && ((key === "z" && event.shiftKey) || key === "y")) eqStore.redo();
      else if (!event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey && (event.key === "Delete" || event.key === "Backspace") && shownSelection !== null)
        removeBand(shownSelection);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dialog, naming, shownSelection]);

  /** Runs an action that leaves the draft, asking first when there is one. */
  const guard = (then: () => void) => {
    if (!state.draft) {
      then();
      return;
    }
    setHeld(() => then);
    setDialog("unsaved");
  };
  const release = (how: "keep" | "discard" | "save") => {
    const action = held;
    setHeld(null);
    setDialog("none");
    if (how === "keep" || !action) return;
    if (how === "save") eqStore.save();
    else eqStore.cancel();
    action();
  };
  const setLayout = (on: boolean) => {
    setWide(on);
    storage.set(WIDE_KEY, on ? "on" : "off");
  };
  const note = preampNote(state, preamp);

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
      wide={shownWide}
      panelRef={panel}
      actions={
        <>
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
          {wideScreen && (
            <button type="button" className="button is-small" onClick={() => setLayout(!wide)}>
              {wide ? "Back to the side panel" : "Full width"}
            </button>
          )}
        </>
      }
    >
      <div ref={body} className="eq-panel">
        {state.unavailable && <p className="form-error">This browser can't run the EQ. Music plays without it.</p>}
        <div className="eq-presets">
          {naming ? (
            <NameField profile={profile} onDone={() => setNaming(false)} />
          ) : (
            <PresetPicker state={state} onChoose={(id) => guard(() => eqStore.select(id))} />
          )}
          <button
            type="button"
            className="button is-small"
            title="New flat preset of your own"
            onClick={() => guard(() => eqStore.add({ name: `My EQ ${eqStore.get().profiles.length + 1}`, preamp: null, bands: [] }))}
          >
            New preset
          </button>
          <button
            type="button"
            className="button is-small"
            disabled={builtIn}
            title={builtIn ? "Built-in presets keep their name. Save changes to make your own copy." : undefined}
            onClick={() => setNaming(true)}
          >
            Rename preset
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
            onClick={() => setDialog("delete")}
          >
            Delete this preset
          </button>
        </div>
        <div className="eq-status">
          <span className="eq-status-text">{state.draft ? (builtIn ? "Changed. Save to keep it as your own preset." : "Changed, not saved yet.") : about}</span>
          <button type="button" className="button is-small" disabled={state.undo.length === 0} title={`Undo (${keys.undo})`} onClick={() => eqStore.undo()}>
            Undo
          </button>
          <button type="button" className="button is-small" disabled={state.redo.length === 0} title={`Redo (${keys.redo})`} onClick={() => eqStore.redo()}>
            Redo
          </button>
          {state.draft && (
            <>
              <button type="button" className="button is-small" title="Go back to the preset as saved" onClick={() => eqStore.cancel()}>
                Cancel
              </button>
              <button
                type="button"
                className="button is-small is-primary"
                title={builtIn ? `Save as your own preset, ${eqStore.saved().name} (custom)` : "Save the changes"}
                onClick={() => eqStore.save()}
              >
                {builtIn ? "Save as mine" : "Save"}
              </button>
            </>
          )}
        </div>
        <EqCurve bands={profile.bands} dim={!state.on} selected={shownSelection} onSelect={setSelected} geometry={geometry} />
        <p className="muted eq-help">
          Click the curve to add a band. Drag a point to move it, and the arrows beside it to make it wider or narrower (or {keys.alt} + ← →). Delete removes the picked band.
        </p>
        <div className="eq-lower">
          <section className="eq-band-list">
            <div className="eq-band-head">
              <h3>Bands</h3>
              <button
                type="button"
                className="button is-small"
                title="Add a band at 1 kHz"
                disabled={profile.bands.length >= EQ_LIMITS.bands}
                onClick={() => {
                  eqStore.edit((p) => ({ bands: [...p.bands, newBand()] }));
                  setSelected(profile.bands.length);
                }}
              >
                Add band
              </button>
            </div>
            {profile.bands.length === 0 ? (
              <p className="muted">No bands, so nothing changes. Pick a preset, click the curve to add a band, or import a preset for your headphones.</p>
            ) : (
              <>
                <p className="muted">Drag a number left or right, or use the arrow keys. Shift for bigger steps, {keys.alt} for finer.</p>
                <ol className="eq-bands">
                  {profile.bands.map((band, i) => (
                    <BandRow key={i} band={band} index={i} selected={i === shownSelection} onSelect={() => setSelected(i)} />
                  ))}
                </ol>
              </>
            )}
          </section>
          <section className="eq-preamp-block">
            <div className="eq-preamp">
              <span title="One level for every preset, so switching presets never jumps the volume">Preamp</span>
              <label title="Auto keeps each preset about as loud as the music without the EQ. Off: one level you set, for every preset.">
                <input type="checkbox" checked={state.preamp === null} onChange={(e) => eqStore.setPreamp(e.target.checked ? null : 0)} /> Auto
              </label>
              {state.preamp === null ? (
                <span title="Takes back what this preset adds in loudness. A safety limiter catches the peaks that would distort.">{signedDb(preamp)}</span>
              ) : (
                <NumberField label="Preamp in dB" unit="dB" value={state.preamp} rule={FIELD_RULES.preamp} onCommit={(value) => eqStore.setPreamp(value)} />
              )}
              <button
                type="button"
                className="button is-small"
                disabled={!state.on}
                aria-pressed={state.bypass}
                title={state.bypass ? "Back to your EQ" : "Hear your music without the EQ at the same volume, to compare. Press again to go back."}
                onClick={() => eqStore.setBypass(!state.bypass)}
              >
                Compare
              </button>
              {state.clipped && (
                <button
                  type="button"
                  className="button is-small is-danger"
                  title="A boost pushed the sound past the loudest level it can play, so it crackles. Lower the preamp or the boost. The light goes out once it stops."
                  onClick={() => eqOutput.resetClip()}
                >
                  Distorting
                </button>
              )}
            </div>
            {note && <p className="muted eq-note">{note}</p>}
            <SignalLine state={state} preamp={preamp} />
          </section>
        </div>
      </div>
      {dialog === "import" && <ImportDialog onClose={() => setDialog("none")} />}
      {dialog === "export" && <ExportDialog profile={profile} onClose={() => setDialog("none")} />}
      {dialog === "unsaved" && (
        <UnsavedDialog name={profile.name} builtIn={builtIn} onKeepEditing={() => release("keep")} onDiscard={() => release("discard")} onSave={() => release("save")} />
      )}
      {dialog === "delete" && (
        <DeleteDialog
          name={profile.name}
          onCancel={() => setDialog("none")}
          onDelete={() => {
            eqStore.remove(profile.id);
            setDialog("none");
          }}
        />
      )}
    </SidePanel>
  );
}
