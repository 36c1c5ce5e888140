// A request layer whose requests are sent by workers (request_worker.ts), one request to a worker at
// a time, so that a large body never holds up the page's thread. Idle workers are kept for the next
// requests; giving a request up ends its worker, which stops the transfer. Without workers the
// given layer sends them on the page.
import type { HttpRequest, HttpResponse, HttpStack } from "tus-js-client";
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

export function workerHttpStack(fallback: HttpStack, startWorker: () => RequestWorker = startRequestWorker): HttpStack {
  if (typeof Worker === "undefined" && startWorker === startRequestWorker) return fallback;
  const idle: RequestWorker[] = [];
  const release = (worker: RequestWorker) => {
    worker.onmessage = null;
    worker.onerror = null;
    if (idle.length < KEPT_IDLE) idle.push(worker);
    else worker.terminate();
  };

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
            const current = idle.pop() ?? startWorker();
            const started = performance.now();
            worker = current;
            abandon = () => {
              current.terminate();
              reject(new Error("The request was given up"));
            };
            current.onmessage = ({ data }) => {
              if ("progress" in data) return onProgress(data.progress);
              abandon = null;
              release(current);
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
            current.postMessage({ method, url, headers: [...headers], body });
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
