// The equaliser panel's dialogs: import and export of parametric-EQ text, unsaved changes, and
// deleting a preset. Escape closes the dialog only, never the panel behind it.
import { useState, type ReactNode } from "react";
import { CopyButton } from "../ui/CopyButton";
import { Modal } from "../ui/Modal";
import { formatEqText, parseEqText, peakPreamp, type EqProfile } from "./eq";
import { eqStore } from "./eq_store";

export const MAX_PRESET_FILE_BYTES = 1024 * 1024;
const TOO_BIG = "That file is too big for a preset.";
const EXAMPLE = "Preamp: -6.2 dB\nFilter 1: ON LSC Fc 105 Hz Gain 6.4 dB Q 0.70\nFilter 2: ON PK Fc 2400 Hz Gain -3.1 dB Q 1.41";

/** Reads a preset file the user picked, refusing anything over 1 MiB before reading it. */
export async function readPresetFile(file: Blob): Promise<{ text: string } | { error: string }> {
  if (file.size > MAX_PRESET_FILE_BYTES) return { error: TOO_BIG };
  return { text: await file.text() };
}

export function exportFileName(name: string): string {
  return `${name.replace(/[\\/:*?"<>|]/g, "_")} ParametricEQ.txt`;
}

/** The name a picked file gives an import: without ".txt" and a trailing " ParametricEQ". */
export const importName = (fileName: string) => fileName.replace(/\.txt$/i, "").replace(/ ParametricEQ$/, "");

/** A modal whose Escape stays its own: the player bar must not close the panel as well. */
function PanelModal({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  return (
    <div onKeyDown={(event) => event.key === "Escape" && event.preventDefault()}>
      <Modal title={title} onClose={onClose}>
        {children}
      </Modal>
    </div>
  );
}

export function ImportDialog({ onClose }: { onClose: () => void }) {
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
    if (!name) setName(importName(file.name));
  };
  const importIt = () => {
    const peak = peakPreamp(parsed.bands);
    const preamp = parsed.preamp !== null && parsed.preamp < peak ? parsed.preamp : null;
    eqStore.add({ name: name.trim() || "Imported", preamp, bands: parsed.bands });
    onClose();
  };
  return (
    <PanelModal title="Import a preset" onClose={onClose}>
      <p>
        Paste Equalizer APO text, or open a ParametricEQ.txt.{" "}
        <a href="https://autoeq.app" target="_blank" rel="noreferrer">
          Get one for your headphones from AutoEq
        </a>
      </p>
      <label className="field">
        Name
        <input maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <textarea aria-label="Preset text" rows={8} value={text} placeholder={EXAMPLE} onChange={(e) => setText(e.target.value)} />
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
              <pre className="eq-skipped">{parsed.skipped.join("\n")}</pre>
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
    </PanelModal>
  );
}

export function ExportDialog({ profile, onClose }: { profile: EqProfile; onClose: () => void }) {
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
    <PanelModal title="Export" onClose={onClose}>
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
    </PanelModal>
  );
}

/** "Save your changes?" before an action that would leave the draft. */
export function UnsavedDialog({ name, builtIn, onKeepEditing, onDiscard, onSave }: {
  name: string;
  builtIn: boolean;
  onKeepEditing: () => void;
  onDiscard: () => void;
  onSave: () => void;
}) {
  return (
    <PanelModal title="Save your changes?" onClose={onKeepEditing}>
      <p>{builtIn ? `You changed ${name}. Save it as your own preset first?` : `You changed ${name} and haven't saved it.`}</p>
      <div className="button-row">
        <button type="button" className="button" onClick={onKeepEditing}>
          Keep editing
        </button>
        <button type="button" className="button" onClick={onDiscard}>
          Don't save
        </button>
        <button type="button" className="button is-primary" onClick={onSave}>
          Save
        </button>
      </div>
    </PanelModal>
  );
}

export function DeleteDialog({ name, onCancel, onDelete }: { name: string; onCancel: () => void; onDelete: () => void }) {
  return (
    <PanelModal title="Delete preset" onClose={onCancel}>
      <p>Delete {name}?</p>
      <div className="button-row">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="button is-danger" onClick={onDelete}>
          Delete
        </button>
      </div>
    </PanelModal>
  );
}
