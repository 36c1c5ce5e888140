// The request layer "sonvella-desktop": the client's own, with every Blob body sent as bytes.
import type { HttpRequest, HttpStack } from "tus-js-client";
import { ChunkSlice } from "./read_ahead";

/** A request body as the layer sends it: a Blob's or a chunk's bytes, anything else as it is. */
export async function bodyBytes(body: unknown): Promise<unknown> {
  const blob = body instanceof ChunkSlice ? body.chunk.blob : body;
  return blob instanceof Blob ? new Uint8Array(await blob.arrayBuffer()) : blob;
}

export function bytesHttpStack(inner: HttpStack): HttpStack {
  return {
    getName: () => "sonvella-desktop",
    createRequest(method: string, url: string): HttpRequest {
      const request = inner.createRequest(method, url);
      const send = request.send.bind(request);
      request.send = async (body: unknown) => send(await bodyBytes(body));
      return request;
    },
  };
}
