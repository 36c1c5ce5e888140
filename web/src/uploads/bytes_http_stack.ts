// The request layer "sonvella-desktop": the client's own, with every Blob body sent as bytes.
import type { HttpRequest, HttpStack } from "tus-js-client";

export function bytesHttpStack(inner: HttpStack): HttpStack {
  return {
    getName: () => "sonvella-desktop",
    createRequest(method: string, url: string): HttpRequest {
      const request = inner.createRequest(method, url);
      const send = request.send.bind(request);
      request.send = async (body: unknown) => send(body instanceof Blob ? new Uint8Array(await body.arrayBuffer()) : body);
      return request;
    },
  };
}
