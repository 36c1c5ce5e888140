// A strict stand-in for the page's origin in unit tests: each expected request is answered by a
// route; any other request fails the test, and every request is logged for assertions.
import { vi } from "vitest";

export interface LoggedRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  url: string;
  headers: Record<string, string>;
  body: string | null;
  contentType: string | null;
  credentials: RequestCredentials | undefined;
}

type Handler = (request: LoggedRequest) => Response | Promise<Response> | "network-failure";

export const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

export function installFakeFetch() {
  const routes: { method: string; path: string; handler: Handler }[] = [];
  const log: LoggedRequest[] = [];
  const unexpected: string[] = [];

  const fake = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    if (init.signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
    const parsed = new URL(url, "http://page.test");
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    let body: string | null = null;
    if (init.body instanceof Blob) body = await init.body.text();
    else if (typeof init.body === "string") body = init.body;
    const request: LoggedRequest = {
      method: init.method ?? "GET",
      path: parsed.pathname,
      query: parsed.searchParams,
      url,
      headers,
      body,
      contentType: headers["content-type"] ?? null,
      credentials: init.credentials,
    };
    log.push(request);
    const route = routes.find((r) => r.method === request.method && r.path === request.path);
    if (!route) {
      unexpected.push(`${request.method} ${url}`);
      throw new Error(`unexpected request ${request.method} ${url}`);
    }
    const answer = await route.handler(request);
    if (answer === "network-failure") throw new TypeError("Failed to fetch");
    return answer;
  });
  vi.stubGlobal("fetch", fake);

  return {
    log,
    unexpected,
    on(method: string, path: string, handler: Handler) {
      routes.unshift({ method, path, handler });
    },
    requests(method: string, path: string) {
      return log.filter((r) => r.method === method && r.path === path);
    },
  };
}
