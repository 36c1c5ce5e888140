// A player's card held in memory, answering the program's card and file commands as the program
// does, failures included ("QuotaExceededError: …"), so the card bridge and the sync run are tested
// together without a disk. Hooks let a test fail a command or watch the card between calls.
import type { Invoke, InvokeOptions } from "../native/bridge";
import type { CardTags } from "../sync/files";

export interface MemoryCard {
  root: string;
  files: Map<string, Uint8Array>;
  dirs: Set<string>;
  tags: Map<string, CardTags>;
  present: boolean;
  capacity: number;
  calls: { command: string; args: Record<string, unknown> }[];
  /** Answers a failure text for a command to fail, or null to let it run. */
  fail: (command: string, args: Record<string, unknown>) => string | null;
  invoke: Invoke;
  text(path: string): string | null;
  put(path: string, content: string | Uint8Array): void;
  /** Lets the program's streams (stream_open …) answer `path` with these bytes, in chunks of `chunk`. */
  serve(path: string, bytes: Uint8Array, chunk?: number): void;
  used(): number;
}

const parentOf = (rel: string) => (rel.includes("/") ? rel.slice(0, rel.lastIndexOf("/")) : "");
const nameOf = (rel: string) => rel.slice(rel.lastIndexOf("/") + 1);

export function memoryCard(root = "/media/card", capacity = 1 << 30): MemoryCard {
  const files = new Map<string, Uint8Array>();
  const dirs = new Set<string>([""]);
  const writes = new Map<number, { rel: string; swap: string }>();
  let nextWrite = 1;
  const served = new Map<string, { bytes: Uint8Array; chunk: number }>();
  const streams = new Map<number, Uint8Array[]>();
  let nextStream = 1;

  const card: MemoryCard = {
    root,
    files,
    dirs,
    tags: new Map(),
    present: true,
    capacity,
    calls: [],
    fail: () => null,
    invoke: (async (command: string, args: Record<string, unknown> = {}, options?: InvokeOptions) => {
      card.calls.push({ command, args });
      const injected = card.fail(command, args);
      if (injected) throw injected;
      return answer(command, args, options);
    }) as Invoke,
    text: (path) => (files.has(path) ? new TextDecoder().decode(files.get(path)) : null),
    put(path, content) {
      const bytes = typeof content === "string" ? new TextEncoder().encode(content) : content;
      const parts = path.split("/");
      for (let index = 1; index < parts.length; index += 1) dirs.add(parts.slice(0, index).join("/"));
      files.set(path, bytes);
    },
    used: () => [...files.values()].reduce((sum, bytes) => sum + bytes.byteLength, 0),
    serve(path, bytes, chunk = 1 << 20) {
      served.set(path, { bytes, chunk });
    },
  };

  const kind = (rel: string) => (dirs.has(rel) ? "directory" : files.has(rel) ? "file" : null);

  function checkRoot(args: Record<string, unknown>): string {
    if (args.root !== root) throw "NotAllowedError: That folder wasn't chosen for a player";
    if (!card.present) throw "NotFoundError: The card isn't there";
    const rel = String(args.rel ?? "");
    if (rel !== "" && rel.split("/").some((part) => part === "" || part === "." || part === ".."))
      throw "NotAllowedError: Bad path";
    return rel;
  }

  function streamAnswer(command: string, args: Record<string, unknown>): unknown {
    if (command === "stream_open") {
      const file = served.get(String(args.path));
      if (!file) return { id: 0, status: 404, headers: [], errorBody: '{"error":"Not found"}' };
      const chunks: Uint8Array[] = [];
      for (let at = 0; at < file.bytes.byteLength; at += file.chunk) chunks.push(file.bytes.slice(at, at + file.chunk));
      const id = nextStream++;
      streams.set(id, chunks);
      return { id, status: 200, headers: [["content-length", String(file.bytes.byteLength)]], errorBody: null };
    }
    if (command === "stream_read") {
      const chunks = streams.get(Number(args.id));
      if (!chunks) throw "That download is closed";
      const next = chunks.shift();
      if (!next) streams.delete(Number(args.id));
      return (next ?? new Uint8Array()).slice().buffer;
    }
    streams.delete(Number(args.id));
    return null;
  }

  function writeChunk(id: number, chunk: Uint8Array) {
    const write = writes.get(id);
    if (!write) throw "InvalidStateError: That write is closed";
    if (!card.present) {
      writes.delete(id);
      files.delete(write.swap);
      throw "NotReadableError: The card went away";
    }
    if (card.used() + chunk.byteLength > card.capacity) {
      writes.delete(id);
      files.delete(write.swap);
      throw "QuotaExceededError: The card is full";
    }
    const before = files.get(write.swap)!;
    const joined = new Uint8Array(before.byteLength + chunk.byteLength);
    joined.set(before);
    joined.set(chunk, before.byteLength);
    files.set(write.swap, joined);
  }

  function sizeOf(rel: string): number | null | { error: string } {
    if (dirs.has(rel)) return { error: "TypeMismatchError: That's a folder" };
    if (files.has(rel)) return files.get(rel)!.byteLength;
    const parts = rel.split("/");
    for (let index = 1; index < parts.length; index += 1)
      if (files.has(parts.slice(0, index).join("/"))) return { error: "TypeMismatchError: Not a directory" };
    return null;
  }

  function answer(command: string, args: Record<string, unknown>, options?: InvokeOptions): unknown {
    if (command.startsWith("stream_")) return streamAnswer(command, args);
    if (command === "fs_write_stream") {
      const chunks = streams.get(Number(args.stream));
      let bytes = 0;
      for (;;) {
        if (bytes >= Number(args.max)) return { bytes, done: false, full: false };
        if (!chunks) throw "NetworkError: That download is closed";
        const next = chunks.shift();
        if (!next) {
          streams.delete(Number(args.stream));
          if (!args.close) return { bytes, done: true, full: false };
          const rel = writes.get(Number(args.id))?.rel;
          answer("fs_write_close", { id: args.id });
          return { bytes, done: true, full: false, size: files.get(rel!)!.byteLength };
        }
        if (bytes + next.byteLength > Number(args.room)) return { bytes, done: false, full: true };
        writeChunk(Number(args.id), next);
        bytes += next.byteLength;
      }
    }
    if (command === "fs_sizes") {
      checkRoot(args);
      return (args.rels as string[]).map((rel) => sizeOf(checkRoot({ root: args.root, rel })));
    }
    if (command === "fs_write_chunk") {
      writeChunk(Number(options?.headers?.["x-write-id"]), new Uint8Array(options!.body as ArrayBuffer));
      return null;
    }
    if (command === "fs_write_close" || command === "fs_write_abort") {
      const write = writes.get(Number(args.id));
      if (!write) throw "InvalidStateError: That write is closed";
      writes.delete(Number(args.id));
      const bytes = files.get(write.swap)!;
      files.delete(write.swap);
      if (command === "fs_write_close") {
        if (dirs.has(write.rel)) throw "TypeMismatchError: That's a folder";
        files.set(write.rel, bytes);
      }
      return null;
    }
    const rel = checkRoot(args);
    switch (command) {
      case "fs_kind":
        return kind(rel);
      case "fs_list": {
        if (kind(rel) !== "directory") throw kind(rel) ? "TypeMismatchError: That's a file" : "NotFoundError: Not there";
        const inside = (path: string) => path !== "" && parentOf(path) === rel;
        return [
          ...[...dirs].filter(inside).map((path) => ({ name: nameOf(path), kind: "directory" })),
          ...[...files.keys()].filter(inside).map((path) => ({ name: nameOf(path), kind: "file" })),
        ];
      }
      case "fs_mkdir": {
        const parts = rel.split("/");
        for (let index = 1; index <= parts.length; index += 1) {
          const path = parts.slice(0, index).join("/");
          if (files.has(path)) throw "TypeMismatchError: A file is in the way";
          dirs.add(path);
        }
        return null;
      }
      case "fs_touch":
        if (kind(parentOf(rel)) !== "directory") throw "NotFoundError: Not there";
        if (!kind(rel)) files.set(rel, new Uint8Array());
        return null;
      case "fs_remove": {
        if (rel === "") throw "NotAllowedError: Won't remove the card itself";
        const what = kind(rel);
        if (!what) throw "NotFoundError: Not there";
        if (what === "file") files.delete(rel);
        else {
          const below = (path: string) => path.startsWith(rel + "/");
          const children = [...dirs].some(below) || [...files.keys()].some(below);
          if (children && !args.recursive) throw "InvalidModificationError: The folder isn't empty";
          for (const path of [...dirs]) if (below(path)) dirs.delete(path);
          for (const path of [...files.keys()]) if (below(path)) files.delete(path);
          dirs.delete(rel);
        }
        return null;
      }
      case "fs_size":
        if (dirs.has(rel)) throw "TypeMismatchError: That's a folder";
        if (!files.has(rel)) throw "NotFoundError: Not there";
        return files.get(rel)!.byteLength;
      case "fs_read":
        if (!files.has(rel)) throw "NotFoundError: Not there";
        return files.get(rel)!.slice().buffer;
      case "fs_tags":
        return card.tags.get(rel) ?? null;
      case "fs_space":
        return { total: card.capacity, free: card.capacity - card.used() };
      case "fs_write_open": {
        if (kind(parentOf(rel)) !== "directory") throw "NotFoundError: Not there";
        const swap = (parentOf(rel) ? parentOf(rel) + "/" : "") + `.${nameOf(rel)}.sonvella-swap`;
        files.set(swap, new Uint8Array());
        const id = nextWrite++;
        writes.set(id, { rel, swap });
        return id;
      }
      default:
        throw `Command ${command} not found`;
    }
  }
  return card;
}
