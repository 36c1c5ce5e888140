// The converter for files on this computer (/convert/files): dropped or picked files, folders and
// zips are converted inside the page by FFmpeg built for WebAssembly, nothing uploaded, and the
// results are saved one by one or as one zip.
import { ArrowRight, Check, CheckCircle2, Circle, Copy, FolderOpen, Loader2, Music, Upload, XCircle } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent } from "react";
import { useDocumentTitle } from "../app/document_title";
import { capture } from "../app/usage_reports";
import { formatSize } from "../services/format";
import { storage } from "../services/storage";
import { ProgressBar } from "../ui/blocks";
import { Segmented } from "../ui/segmented";
import { filesFromDrop, folderInputProps } from "../uploads/dropped_files";
import { ConverterPool, DEFAULT_RECYCLE, runBatch, type ConvertItem, type RecycleBound } from "./batch";
import { ConvertSwitch } from "./ConvertSwitch";
import { convertFormat, convertFormats, shortLabel, type ConvertFormatId } from "./convert_formats";
import { AudioConverter } from "./converter";
import { expandInputs, type PickedFile } from "./inputs";
import { zipName } from "./names";
import { backToWaiting, canRetry, convertLabel, finishedItems, isFinished, listHeading, lossyWarning, mainButton, progressShare, statusLine } from "./status";
import { pageZipAccess } from "./zip_in";
import { saveFile, storedZip } from "./zip_out";
import "./convert.css";

const ACCEPT = ".flac,.wav,.aif,.aiff,.m4a,.mp4,.mp3,.ogg,.oga,.opus,.aac,.wma,.ape,.wv,.caf,.zip,audio/*";
const pathOf = (file: File) => file.webkitRelativePath || file.name;
const nameOf = (path: string) => path.slice(path.lastIndexOf("/") + 1);
let nextItemId = 1;

/** Tests lower the bound with "sonvella.converter.recycle" ({files, bytes}) to see instances replaced. */
function recycleBound(): RecycleBound {
  try {
    return { ...DEFAULT_RECYCLE, ...JSON.parse(storage.get("sonvella.converter.recycle") ?? "{}") };
  } catch {
    return DEFAULT_RECYCLE;
  }
}

function StatusSign({ item }: { item: ConvertItem }) {
  switch (item.status) {
    case "waiting":
      return <Circle size={16} aria-label="Waiting" className="convert-sign" />;
    case "converting":
      return <Loader2 size={16} aria-label="Converting" className="convert-sign is-spinning" />;
    case "done":
      return <CheckCircle2 size={16} aria-label="Converted" className="convert-sign is-done" />;
    case "copied":
      return <Copy size={16} aria-label="Copied" className="convert-sign is-done" />;
    case "failed":
      return <XCircle size={16} aria-label="Not converted" className="convert-sign is-failed" />;
  }
}

function ItemRow({ item }: { item: ConvertItem }) {
  let right;
  if (item.status === "converting") right = `${Math.round(item.progress * 100)}%`;
  else if (item.status === "done" && item.out)
    right = (
      <>
        {formatSize(item.size)} <ArrowRight size={12} aria-label="to" /> {formatSize(item.out.blob.size)}
      </>
    );
  else if (item.status === "copied") right = "Copied";
  else if (item.status === "failed") right = "Not converted";
  else right = formatSize(item.size);
  return (
    <li className="convert-item" data-status={item.status}>
      <div className="convert-item-line">
        <StatusSign item={item} />
        <span className="convert-item-name" title={item.path}>
          {nameOf(item.path)}
        </span>
        <span className="muted-note convert-item-size">{right}</span>
      </div>
      {item.status === "converting" && <ProgressBar share={item.progress} label={`Converting ${nameOf(item.path)}`} />}
      {item.note && <p className={`convert-item-note${item.status === "failed" ? " is-failed" : ""}`}>{item.note}</p>}
    </li>
  );
}

export default function FreeConverterPage() {
  useDocumentTitle("Convert");
  const [items, setItems] = useState<ConvertItem[]>([]);
  const [leftOut, setLeftOut] = useState(0);
  const [format, setFormat] = useState<ConvertFormatId>("flac");
  const [quality, setQuality] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const [loading, setLoading] = useState(false);
  const [zipping, setZipping] = useState(false);
  const [over, setOver] = useState(false);
  const pool = useRef<ConverterPool | null>(null);
  const itemsNow = useRef(items);
  itemsNow.current = items;
  const filesInput = useRef<HTMLInputElement>(null);
  const folderInput = useRef<HTMLInputElement>(null);

  useEffect(
    () => () => {
      pool.current?.terminate();
      pool.current = null;
    },
    [],
  );

  const state = { items, format, quality, running, loading };
  const chosen = convertFormat(format);
  const finished = isFinished(state);
  const status = statusLine(state);
  const share = progressShare(state);
  const button = mainButton(state);
  const warning = lossyWarning(items, format);

  const addInputs = async (picked: PickedFile[]) => {
    if (running || picked.length === 0) return;
    const { items: added, leftOut: more } = await expandInputs(picked, pageZipAccess());
    const paths = new Set(added.map((item) => item.path));
    const fresh: ConvertItem[] = added.map((input) => ({ ...input, id: nextItemId++, status: "waiting", progress: 0, out: null, note: null }));
    setItems((current) => [...current.filter((item) => !(item.status === "waiting" && paths.has(item.path))), ...fresh]);
    setLeftOut((count) => count + more);
  };

  const clear = () => {
    setItems([]);
    setLeftOut(0);
  };

  const choose = (id: ConvertFormatId, nextQuality: number | null) => {
    setFormat(id);
    setQuality(nextQuality);
    setItems((current) => current.map(backToWaiting));
  };

  const convert = async () => {
    if (running) return;
    const batch = itemsNow.current.filter((item) => item.status === "waiting" || item.status === "failed");
    if (batch.length === 0) return;
    setRunning(true);
    capture("convert started", { format, files: batch.length });
    if (!pool.current) {
      pool.current = new ConverterPool(() => new AudioConverter(), navigator.hardwareConcurrency >= 8 ? 2 : 1, recycleBound());
      (window as Window & { sonvellaConverters?: ConverterPool }).sonvellaConverters = pool.current;
    }
    try {
      await runBatch(itemsNow.current, format, quality, pool.current, {
        update: (id, patch) => setItems((current) => current.map((item) => (item.id === id ? { ...item, ...patch } : item))),
        loading: setLoading,
      });
    } finally {
      setRunning(false);
      capture("convert finished", { format, files: batch.length });
    }
  };

  const download = async () => {
    const outputs = finishedItems(items).map((item) => item.out!);
    if (outputs.length === 1) {
      saveFile(outputs[0].blob, nameOf(outputs[0].name));
    } else {
      setZipping(true);
      try {
        saveFile(await storedZip(outputs.map(({ name, blob }) => ({ name, blob }))), zipName(outputs.map((out) => out.name), shortLabel(chosen)));
      } finally {
        setZipping(false);
      }
    }
    capture("convert downloaded", { format, files: outputs.length });
  };

  const onMain = () => {
    if (button.kind === "download") void download();
    else if (button.kind === "choose") filesInput.current?.click();
    else if (button.kind === "convert") void convert();
  };

  const dragOver = (event: DragEvent) => {
    if (running || !event.dataTransfer.types.includes("Files")) return;
    event.preventDefault();
    setOver(true);
  };
  const drop = async (event: DragEvent) => {
    event.preventDefault();
    setOver(false);
    if (running) return;
    await addInputs(await filesFromDrop(event.dataTransfer.items));
  };

  return (
    <section className="page convert-page convert-files" onDragOver={dragOver} onDragLeave={() => setOver(false)} onDrop={(event) => void drop(event)}>
      <ConvertSwitch current="files" />
      <p className="convert-tagline">Whole albums · Tags kept</p>
      <h1 className="page-title">Convert files</h1>
      <p className="page-note">Turn whole albums from this computer into MP3, AAC, FLAC, ALAC, WAV or AIFF, with their tags and cover art.</p>
      <ul className="convert-points">
        {["Starts right away, no upload", "No size limit", "Albums, folders and zips", "Tags and cover art kept"].map((point) => (
          <li key={point}>
            <Check size={14} aria-hidden /> {point}
          </li>
        ))}
      </ul>

      <input ref={filesInput} type="file" hidden multiple accept={ACCEPT} aria-label="Choose files or a zip"
        onChange={(event) => {
          const picked = [...(event.target.files ?? [])].map((file) => ({ file, path: pathOf(file) }));
          event.target.value = "";
          void addInputs(picked);
        }}
      />
      <input ref={folderInput} type="file" hidden multiple {...folderInputProps} aria-label="Choose a folder"
        onChange={(event) => {
          const picked = [...(event.target.files ?? [])].map((file) => ({ file, path: pathOf(file) }));
          event.target.value = "";
          void addInputs(picked);
        }}
      />

      {items.length === 0 ? (
        <div className="panel convert-drop">
          <Upload size={28} aria-hidden />
          <h2>Drop your music here</h2>
          <p className="muted-note">Files, a whole album folder or a .zip</p>
          <div className="toolbar">
            <button type="button" className="button is-primary" onClick={() => filesInput.current?.click()}>
              <Music size={16} aria-hidden /> Choose files or a zip
            </button>
            <button type="button" className="button" onClick={() => folderInput.current?.click()}>
              <FolderOpen size={16} aria-hidden /> Choose a folder
            </button>
          </div>
          <p className="muted-note convert-kinds">FLAC · WAV · AIFF · ALAC · M4A · MP3 · AAC · OGG · OPUS · WMA · APE · WavPack</p>
        </div>
      ) : (
        <div className="panel convert-items">
          <div className="convert-items-head">
            <h2>{listHeading(items, leftOut)}</h2>
            {!running && (
              <div className="toolbar">
                <button type="button" className="button is-small" onClick={() => filesInput.current?.click()}>
                  Add more
                </button>
                <button type="button" className="button is-small is-quiet" onClick={clear}>
                  Clear
                </button>
              </div>
            )}
          </div>
          <ul className="convert-item-list" aria-label="Files">
            {items.map((item) => (
              <ItemRow key={item.id} item={item} />
            ))}
          </ul>
        </div>
      )}

      <h2 className="convert-heading">Format</h2>
      <div className="convert-targets" role="radiogroup" aria-label="Format">
        {convertFormats.map((choice) => (
          <label key={choice.id} className={`convert-target${choice.id === format ? " is-on" : ""}`}>
            <input type="radio" name="convert-format" disabled={running} checked={choice.id === format} onChange={() => choose(choice.id, choice.qualities[0] ?? null)} />
            <span>
              <strong>
                {choice.label}
                {choice.keepsEverySample && <span className="convert-dot" aria-label="Same sound, bit for bit" />}
                {choice.id === "flac" && <span className="chip convert-recommended">Recommended</span>}
              </strong>
              <span className="muted-note">{choice.short}</span>
            </span>
          </label>
        ))}
      </div>
      <p className="muted-note convert-legend">
        <span className="convert-dot" aria-hidden /> Same sound, bit for bit. {chosen.note}
      </p>
      {chosen.qualities.length > 0 && (
        <div className="convert-quality">
          <Segmented
            label="Quality"
            value={String(quality)}
            choices={chosen.qualities.map((kbps) => ({ value: String(kbps), label: String(kbps) }))}
            onChange={(kbps) => choose(format, Number(kbps))}
            disabled={running}
          />
          <span className="muted-note">kbps. {quality === chosen.qualities[0] ? "The best it does." : "Smaller files."}</span>
        </div>
      )}
      {warning && <p className="convert-warning">{warning}</p>}

      <div className="convert-bar sticky-bar" aria-live="polite">
        <div className="convert-status">
          <p>
            <strong>{zipping ? "Making the zip" : status.main}</strong>
          </p>
          <p className="muted-note">{status.detail}</p>
          {share !== null && <ProgressBar share={share} label="Converted so far" />}
        </div>
        <div className="convert-actions">
          {finished && (
            <p className="muted-note">
              Change the format and convert again, or{" "}
              <button type="button" className="link-button" onClick={clear}>
                start over
              </button>
            </p>
          )}
          {canRetry(state) && (
            <button type="button" className="button" onClick={() => void convert()}>
              {convertLabel(format)}
            </button>
          )}
          <button type="button" className="button is-primary" disabled={button.kind === "busy" || zipping} onClick={onMain}>
            {button.kind === "busy" && <Loader2 size={16} className="is-spinning" aria-hidden />}
            {button.label}
          </button>
        </div>
      </div>

      <h2 className="convert-heading">How it works</h2>
      <ol className="convert-steps">
        <li>
          <strong>Add your music</strong>
          <span className="muted-note">Drop files, a whole folder or a .zip download. Any common format.</span>
        </li>
        <li>
          <strong>Pick a format</strong>
          <span className="muted-note">MP3 for anything, AAC for small files, FLAC or ALAC to keep every bit.</span>
        </li>
        <li>
          <strong>Download</strong>
          <span className="muted-note">One file, or the whole album as a zip, with its tags and cover art.</span>
        </li>
      </ol>
      <ul className="convert-notes muted-note">
        <li>A conversion between formats that keep every sample, like WAV to FLAC, is proven sample for sample before you get it.</li>
        <li>Files already in the format you chose are copied as they are, not converted again.</li>
        <li>Your browser does the work, so it runs at your computer’s speed. Best on a computer.</li>
        <li>Folder art like cover.jpg comes along in the zip.</li>
      </ul>
      <p className="muted-note convert-credit">
        Converted by FFmpeg, running in this page as WebAssembly, under the GNU General Public License version 2.0 or later. Its source is published at ffmpeg.org.
      </p>

      {over && (
        <div className="convert-drop-over" aria-hidden>
          Drop to convert
        </div>
      )}
    </section>
  );
}
