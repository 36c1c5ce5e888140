// The converter's items and the run of one batch over them: up to two converter instances take the
// next waiting or failed item in turn, each failure stays on its own file, and an instance that
// broke or grew past its bound is replaced before its next file.
import { convertFormat, type ConvertFormatId } from "./convert_formats";
import { NOT_CONVERTED, type Converter } from "./converter";
import { uniqueOutputName } from "./names";

export type ItemStatus = "waiting" | "converting" | "done" | "copied" | "failed";

export interface ConvertItem {
  id: number;
  path: string;
  /** The input's size in bytes, known before a zip entry is read. */
  size: number;
  art: boolean;
  status: ItemStatus;
  progress: number;
  out: { name: string; blob: Blob; checked: boolean } | null;
  note: string | null;
  /** The file's data: a zip entry is only read when its turn comes. */
  open(): Promise<Blob>;
}

export const START_FAILED = "The converter couldn't start in this browser. Try Chrome, Edge, Firefox or Safari on a computer.";
export const ZIP_ENTRY_UNREADABLE = "This file couldn't be read from the zip.";
export const CHECKED_NOTE = "Checked: every sample matches.";

/** When an instance is replaced: its WebAssembly heap only grows, with every file it converted. */
export interface RecycleBound {
  files: number;
  bytes: number;
}
export const DEFAULT_RECYCLE: RecycleBound = { files: 100, bytes: 2 * 1024 ** 3 };

/**
 * The converter instances of the page: created on the first batch, reused until the page is left,
 * and replaced one by one when broken or past the bound. `loads` counts every instance made.
 */
export class ConverterPool {
  private instances: Converter[] = [];
  loads = 0;

  /** The instances now in use. */
  get current(): readonly Converter[] {
    return this.instances;
  }

  constructor(
    private readonly create: () => Converter,
    readonly size: number,
    public recycle: RecycleBound = DEFAULT_RECYCLE,
  ) {}

  private fresh(): Converter {
    this.loads += 1;
    return this.create();
  }

  /** Every instance, loaded; rejects when any can't load. */
  async loadAll(): Promise<void> {
    while (this.instances.length < this.size) this.instances.push(this.fresh());
    this.instances = this.instances.map((instance) => (instance.broken ? (instance.terminate(), this.fresh()) : instance));
    await Promise.all(this.instances.map((instance) => instance.load()));
  }

  /** The instance of one lane, replaced first when it broke or is past the bound. */
  lane(index: number): Converter {
    const current = this.instances[index];
    if (current.broken || current.files >= this.recycle.files || current.bytes >= this.recycle.bytes) {
      current.terminate();
      this.instances[index] = this.fresh();
    }
    return this.instances[index];
  }

  terminate(): void {
    this.instances.forEach((instance) => instance.terminate());
    this.instances = [];
  }
}

export interface BatchHooks {
  update(id: number, patch: Partial<ConvertItem>): void;
  loading(on: boolean): void;
}

const nameOf = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const extensionOf = (path: string) => {
  const name = nameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : "";
};

/** Converts every waiting or failed item with the chosen format; answers once the batch is over. */
export async function runBatch(
  items: readonly ConvertItem[],
  formatId: ConvertFormatId,
  quality: number | null,
  pool: ConverterPool,
  hooks: BatchHooks,
): Promise<void> {
  const batch = items.filter((item) => item.status === "waiting" || item.status === "failed");
  if (batch.length === 0) return;
  const format = convertFormat(formatId);
  const taken = new Set(items.filter((item) => item.status === "done" || item.status === "copied").map((item) => item.out!.name.toLowerCase()));

  hooks.loading(true);
  try {
    await pool.loadAll();
  } catch {
    batch.forEach((item) => hooks.update(item.id, { status: "failed", progress: 0, note: START_FAILED }));
    return;
  } finally {
    hooks.loading(false);
  }

  const convertOne = async (item: ConvertItem, lane: number) => {
    let blob: Blob;
    try {
      blob = await item.open();
    } catch {
      hooks.update(item.id, { status: "failed", progress: 0, note: ZIP_ENTRY_UNREADABLE });
      return;
    }
    if (item.art) {
      const name = uniqueOutputName(item.path, extensionOf(item.path), taken);
      hooks.update(item.id, { status: "copied", progress: 1, out: { name, blob, checked: false }, note: "Cover art, copied." });
      return;
    }
    hooks.update(item.id, { status: "converting", progress: 0, note: null });
    const file = blob instanceof File && blob.name === nameOf(item.path) ? blob : new File([blob], nameOf(item.path));
    let result;
    try {
      result = await pool.lane(lane).convert(file, formatId, quality, (progress) => hooks.update(item.id, { progress }));
    } catch {
      result = { kind: "failed", reason: NOT_CONVERTED } as const;
    }
    if (result.kind === "failed") {
      hooks.update(item.id, { status: "failed", progress: 0, note: result.reason });
    } else if (result.kind === "copied") {
      const name = uniqueOutputName(item.path, extensionOf(item.path), taken);
      hooks.update(item.id, { status: "copied", progress: 1, out: { name, blob: result.blob, checked: false }, note: result.reason });
    } else {
      const name = uniqueOutputName(item.path, format.extension, taken);
      hooks.update(item.id, {
        status: "done",
        progress: 1,
        out: { name, blob: result.blob, checked: result.checked },
        note: result.checked ? CHECKED_NOTE : null,
      });
    }
  };

  // One counter on the page's single thread hands out the items, so no file is taken twice.
  let next = 0;
  const lanes = Array.from({ length: pool.size }, async (_, lane) => {
    while (next < batch.length) {
      const item = batch[next++];
      await convertOne(item, lane);
    }
  });
  await Promise.all(lanes);
}

