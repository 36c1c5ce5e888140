// The messages between the page and a request worker, and the worker's side of them: it sends each
// request it is handed through the tus client's own request layer and answers its progress and its
// answer (status, headers, body) or that it broke.
import type { HttpStack } from "tus-js-client";
import type { ChunkReader, KeyedSlice } from "./read_ahead";

export interface SendMessage {
  method: string;
  url: string;
  headers: [string, string][];
  body: unknown;
  /** An upload chunk, sent as its bytes in place of `body`, and the chunk to read ahead after it. */
  chunk?: KeyedSlice;
  next?: KeyedSlice | null;
}

export type RelayAnswer =
  | { progress: number }
  | { status: number; headers: string; body: string }
  | { broke: string };

/**
 * Sends one request with `stack` and posts what happens to it, ending with its answer or failure. A
 * chunk's bytes come from `reader`, which then reads the next chunk ahead.
 */
export async function relayRequest(stack: HttpStack, message: SendMessage, post: (answer: RelayAnswer) => void, reader?: ChunkReader): Promise<void> {
  try {
    const { chunk } = message;
    const body = chunk ? (reader ? reader.bytesOf(chunk) : chunk.blob) : message.body;
    if (message.next && reader) reader.readAhead(message.next);
    const request = stack.createRequest(message.method, message.url);
    for (const [name, value] of message.headers) request.setHeader(name, value);
    request.setProgressHandler((progress) => post({ progress }));
    const response = await request.send(await body);
    const underlying = response.getUnderlyingObject() as { getAllResponseHeaders?: () => string } | null;
    post({ status: response.getStatus(), headers: underlying?.getAllResponseHeaders?.() ?? "", body: response.getBody() ?? "" });
  } catch (error) {
    post({ broke: (error instanceof Error && error.message) || "The request failed" });
  }
}

/** Response headers as the browser lists them ("name: value" lines), by lower-case name. */
export function parseResponseHeaders(text: string): Map<string, string> {
  const headers = new Map<string, string>();
  for (const line of text.split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    const name = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim();
    headers.set(name, headers.has(name) ? `${headers.get(name)}, ${value}` : value);
  }
  return headers;
}
