// A request layer whose requests are sent by workers (request_worker.ts), one request to a worker at
// a time, so that a large body never holds up the page's thread. The workers are shared by every
// upload of the page: a few idle ones are kept for the next requests, and an upload's requests go
// to the worker that sent its last one while it is idle (that worker has read its next chunk
// ahead). Giving a request up ends its worker, which stops the transfer. Without workers the given
// layer sends them on the page.
import type { HttpRequest, HttpResponse, HttpStack } from "tus-js-client";
import { ChunkSlice } from "./read_ahead";
import { parseResponseHeaders, type RelayAnswer, type SendMessage } from "./request_relay";

/** The worker's side as the layer sees it: a Worker, or a stand-in in tests. */
export interface RequestWorker {
  postMessage(message: SendMessage): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<RelayAnswer>) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

const KEPT_IDLE = 4;

const startRequestWorker = (): RequestWorker =>
  new Worker(new URL("./request_worker.ts", import.meta.url), { type: "module" }) as unknown as RequestWorker;

class RelayedResponse implements HttpResponse {
  private readonly headers: Map<string, string>;
  constructor(private readonly status: number, headerText: string, private readonly body: string) {
    this.headers = parseResponseHeaders(headerText);
  }
  getStatus = () => this.status;
  getHeader = (name: string) => this.headers.get(name.toLowerCase());
  getBody = () => this.body;
  getUnderlyingObject = () => null;
}

/** The request workers of a page: busy ones are the requests' own, idle ones wait here. */
export class RequestWorkers {
  private readonly idle: RequestWorker[] = [];
  constructor(readonly start: () => RequestWorker) {}

  /** `preferred` when it is idle, else the one idle longest (likely no upload's any more), else a new one. */
  take(preferred: RequestWorker | null): RequestWorker {
    const at = preferred ? this.idle.indexOf(preferred) : -1;
    if (at >= 0) return this.idle.splice(at, 1)[0];
    return this.idle.shift() ?? this.start();
  }

  release(worker: RequestWorker) {
    worker.onmessage = null;
    worker.onerror = null;
    if (this.idle.length < KEPT_IDLE) this.idle.push(worker);
    else worker.terminate();
  }
}

let pageWorkers: RequestWorkers | null = null;

export function workerHttpStack(fallback: HttpStack, workers?: RequestWorkers): HttpStack {
  if (!workers && typeof Worker === "undefined") return fallback;
  const pool = workers ?? (pageWorkers ??= new RequestWorkers(startRequestWorker));
  // The worker that sent this stack's last request.
  let last: RequestWorker | null = null;

  return {
    getName: () => fallback.getName(),
    createRequest(method: string, url: string): HttpRequest {
      const headers = new Map<string, string>();
      let onProgress: (sent: number) => void = () => {};
      let worker: RequestWorker | null = null;
      let abandon: (() => void) | null = null;
      const request: HttpRequest = {
        getMethod: () => method,
        getURL: () => url,
        setHeader: (name, value) => void headers.set(name, value),
        getHeader: (name) => headers.get(name),
        setProgressHandler: (handler) => (onProgress = handler),
        getUnderlyingObject: () => worker,
        send: (body: unknown) =>
          new Promise<HttpResponse>((resolve, reject) => {
            const current = pool.take(last);
            last = current;
            const started = performance.now();
            worker = current;
            abandon = () => {
              current.terminate();
              reject(new Error("The request was given up"));
            };
            current.onmessage = ({ data }) => {
              if ("progress" in data) return onProgress(data.progress);
              abandon = null;
              pool.release(current);
              // Read back by the upload benchmark, which prints where an upload's time goes.
              performance.measure("upload request", { start: started, detail: url });
              if ("broke" in data) reject(new Error(data.broke));
              else resolve(new RelayedResponse(data.status, data.headers, data.body));
            };
            current.onerror = () => {
              abandon = null;
              current.terminate();
              reject(new Error("The request worker stopped"));
            };
            // A chunk goes as the parts of the file the worker reads: this one, and the next one
            // to read ahead.
            if (body instanceof ChunkSlice) current.postMessage({ method, url, headers: [...headers], body: null, chunk: body.chunk, next: body.next });
            else current.postMessage({ method, url, headers: [...headers], body });
          }),
        abort: async () => {
          abandon?.();
          abandon = null;
        },
      };
      return request;
    },
  };
}
