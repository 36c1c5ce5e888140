import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, json } from "../testing/fake_fetch";
import { ApiError, errorText, request, setSessionLostHandler, setUnauthorizedHandler, UNREACHABLE_MESSAGE } from "./client";
import { resetTabRunForTests, tabRunEnded } from "../services/earlier_run";
import { api, discover, playBody, releasesPath, tracksPath } from "./methods";

describe("API client", () => {
  let origin: ReturnType<typeof installFakeFetch>;
  const unauthorized = vi.fn();

  beforeEach(() => {
    origin = installFakeFetch();
    unauthorized.mockReset();
    setUnauthorizedHandler(unauthorized);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    setUnauthorizedHandler(() => {});
    resetTabRunForTests();
  });

  async function failure(promise: Promise<unknown>): Promise<ApiError> {
    const error = await promise.then(
      () => null,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(ApiError);
    return error as ApiError;
  }

  it.each([
    ["the service's text and code", 409, JSON.stringify({ error: "Too many players", code: "too_many_players" }), "Too many players", "too_many_players"],
    ["an empty 500", 500, "", "Request failed (500)", undefined],
    ["a body that is not JSON", 502, "<html>bad gateway</html>", "Request failed (502)", undefined],
    ["an error body without text", 404, JSON.stringify({ code: "not_found" }), "Request failed (404)", "not_found"],
    ["the local origin's offline answer", 502, JSON.stringify({ error: "Could not reach Sonvella. timed out", code: "offline" }), "Could not reach Sonvella. timed out", "offline"],
  ])("maps %s to ApiError", async (_name, status, body, message, code) => {
    origin.on("GET", "/api/library/stats", () => new Response(body, { status }));
    const error = await failure(api.stats());
    expect(error.name).toBe("ApiError");
    expect(error.message).toBe(message);
    expect(error.status).toBe(status);
    expect(error.code).toBe(code);
  });

  it("gives status 0 and the fixed sentence when nothing answers, or the request was cancelled", async () => {
    origin.on("GET", "/api/me", () => "network-failure");
    const offline = await failure(api.me());
    expect([offline.status, offline.message]).toEqual([0, UNREACHABLE_MESSAGE]);

    origin.on("GET", "/api/library/stats", () => json({}));
    const controller = new AbortController();
    controller.abort();
    const cancelled = await failure(request("GET", "/api/library/stats", undefined, controller.signal));
    expect([cancelled.status, cancelled.message]).toEqual([0, UNREACHABLE_MESSAGE]);
  });

  it("calls the unauthorized handler before rejecting a 401, except under /api/auth/", async () => {
    origin.on("GET", "/api/stars", () => json({ error: "Sign in again", code: "signed_out" }, 401));
    origin.on("POST", "/api/auth/signin", () => json({ error: "Wrong email or password" }, 401));

    const order: string[] = [];
    unauthorized.mockImplementation(() => order.push("handler"));
    await api.starred().catch(() => order.push("rejected"));
    expect(order).toEqual(["handler", "rejected"]);

    const signIn = await failure(api.signin("ana", "secret"));
    expect([signIn.status, signIn.message]).toEqual([401, "Wrong email or password"]);
    expect(unauthorized).toHaveBeenCalledTimes(1);
  });

  it("tells a session the program no longer knows as Sonvella out of reach, and asks the origin nothing more", async () => {
    const refusal = "Open Sonvella from its window, or from the address it printed.";
    origin.on("GET", "/api/me", () =>
      new Response(refusal, { status: 403, headers: { "Content-Type": "text/plain", "X-Sonvella-Refused": "session" } }));
    origin.on("GET", "/api/library/stats", () => json({ error: "Not yours", code: "forbidden" }, 403));
    const lost = vi.fn();
    setSessionLostHandler(lost);
    try {
      // The service's own 403 is an answer like any other.
      const forbidden = await failure(api.stats());
      expect([forbidden.code, forbidden.message]).toEqual(["forbidden", "Not yours"]);
      expect(lost).not.toHaveBeenCalled();

      const error = await failure(api.me());
      expect([error.status, error.code, error.message]).toEqual([403, "offline", `Could not reach Sonvella. ${refusal}`]);
      expect(lost).toHaveBeenCalledTimes(1);
      expect(tabRunEnded()).toBe(true);
      const asked = origin.log.length;
      const after = await failure(api.stats());
      expect([after.code, origin.log.length]).toEqual(["offline", asked]);
      expect(unauthorized).not.toHaveBeenCalled();
    } finally {
      setSessionLostHandler(() => {});
    }
  });

  it("takes a 421 (a later run on the tab's port) as the end of the tab's run", async () => {
    origin.on("GET", "/api/me", () => new Response("This address isn't Sonvella's.", { status: 421 }));
    const error = await failure(api.me());
    expect([error.status, error.code]).toEqual([421, "offline"]);
    expect(tabRunEnded()).toBe(true);
  });

  it("resolves an empty or unreadable 2xx answer to nothing", async () => {
    origin.on("DELETE", "/api/playlists/p1", () => new Response(null, { status: 204 }));
    origin.on("GET", "/api/library/stats", () => new Response("not json", { status: 200 }));
    await expect(api.deletePlaylist("p1")).resolves.toBeUndefined();
    await expect(api.stats()).resolves.toBeUndefined();
  });

  it("sends bodies by verb: {} for POST without one, nothing for DELETE, raw bytes for files", async () => {
    origin.on("POST", "/api/auth/signout", () => json({ ok: true }));
    origin.on("DELETE", "/api/stars/album/a%2F1", () => json({ ok: true }));
    origin.on("PUT", "/api/playlists/p1/picture", () => json({}));
    origin.on("PUT", "/api/library/albums/a1/art", () => json({}));

    await api.signout();
    await api.unstar("album", "a/1");
    await api.setPlaylistPicture("p1", new Blob(["PNG"], { type: "image/png" }));
    await api.replaceArt("a1", new Blob(["raw"]), true);

    const [signout, unstar, picture, art] = origin.log;
    expect([signout.body, signout.contentType, signout.credentials]).toEqual(["{}", "application/json", "same-origin"]);
    expect([unstar.body, unstar.contentType]).toEqual([null, null]);
    expect([picture.body, picture.contentType]).toEqual(["PNG", "image/png"]);
    expect([art.contentType, art.query.get("embed")]).toEqual(["application/octet-stream", "true"]);
  });

  it("builds listing queries: place, genre and a trimmed query only when given", () => {
    expect(tracksPath({ sort: "name", from: "all", limit: 200, offset: 0, q: "   " })).toBe(
      "/api/library/tracks?sort=name&from=all&limit=200&offset=0",
    );
    expect(
      tracksPath({ sort: "artist", starred: true, limit: 200, offset: 400, place: "computer", genre: "Hip Hop", q: " a&b " }),
    ).toBe("/api/library/tracks?sort=artist&from=all&starred=1&limit=200&offset=400&place=computer&genre=Hip%20Hop&q=a%26b");
    expect(releasesPath({ type: "all", sort: "plays", following: true, offset: 48, limit: 48 })).toBe(
      "/api/discover/releases?following=1&offset=48&limit=48",
    );
  });

  it.each([
    ["a scrobbling service's path part", () => api.importPlays("last/fm"), "POST", "/api/settings/scrobbling/last%2Ffm/import", "{}"],
    ["a device rename", () => api.renameDevice("d 1", "Desk"), "PATCH", "/api/devices/d%201", '{"name":"Desk"}'],
    ["an invite from a request, with or without email", () => api.inviteFromRequest("r1", false), "POST", "/api/admin/invite-requests/r1/invite", '{"sendEmail":false}'],
    ["what's new seen as a number", () => api.setUpdates({ seen: 40 }), "PUT", "/api/settings/updates", '{"seen":40}'],
    ["a consent decision", () => api.connectDecision("u/1", true, ["library:read"]), "POST", "/connect/u%2F1/decision", '{"allow":true,"scopes":["library:read"]}'],
  ])("sends %s as the service reads it", async (_name, call, method, path, body) => {
    origin.on(method, path, () => json({ redirectTo: "http://127.0.0.1/back" }));
    await call();
    expect([origin.log[0].method, new URL(origin.log[0].url, "http://page.test").pathname, origin.log[0].body]).toEqual([method, path, body]);
  });

  it("fails the consent calls on a 2xx answer that isn't a JSON object, such as a page's HTML", async () => {
    origin.on("GET", "/connect/u1/details", () => new Response("<!doctype html><html></html>", { status: 200 }));
    const error = await failure(api.connectDetails("u1"));
    expect(error.code).toBe("bad_answer");
    origin.on("GET", "/connect/u2/details", () => json({ clientName: "Tool", scopes: [] }));
    await expect(api.connectDetails("u2")).resolves.toMatchObject({ clientName: "Tool" });
  });

  it("words plays by stage", () => {
    expect(playBody("t", "now")).toEqual({ trackId: "t", submission: false });
    expect(playBody("t", "both")).toEqual({ trackId: "t", submission: true });
    expect(playBody("t", "half")).toEqual({ trackId: "t", submission: true, stage: "half" });
  });

  it("passes the cancellation signal of discover calls on", async () => {
    origin.on("GET", "/api/discover/search", () => json({ albums: [] }));
    const controller = new AbortController();
    const pending = discover.search("x", controller.signal);
    await pending;
    controller.abort();
    await expect(discover.search("x", controller.signal)).rejects.toMatchObject({ status: 0 });
  });

  it("shows an error's message, or a fixed sentence for what isn't an error", () => {
    expect(errorText(new ApiError("Nope", 400))).toBe("Nope");
    expect(errorText({ weird: true })).toBe("Something went wrong");
  });
});
