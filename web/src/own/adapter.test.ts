// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { media, serviceMedia } from "../api/media";
import { api } from "../api/methods";
import type { OwnServerConnection } from "../native/commands";
import { pageLoad } from "../services/page_load";
import { installFakeFetch, json } from "../testing/fake_fetch";
import { ownApi, ownUser, ownUserId, sourceFor, startOwnServer } from "./adapter";
import { resetOwnNoticeForTests, setOwnServer, takeOwnNotice } from "./connection";

const subsonic: OwnServerConnection = { kind: "subsonic", server: "https://Music.example.com/rest/", username: "ana", userId: "", deviceId: "d1" };
const jellyfin: OwnServerConnection = { kind: "jellyfin", server: "http://nas:8096", username: "ana", userId: "abc", deviceId: "d1" };

let origin: ReturnType<typeof installFakeFetch>;
const originalApi = { ...api };

beforeEach(() => {
  origin = installFakeFetch();
  vi.spyOn(pageLoad, "loadRootAfresh").mockImplementation(() => {});
  sessionStorage.clear();
  resetOwnNoticeForTests();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  Object.assign(api, originalApi);
  Object.assign(media, serviceMedia);
  setOwnServer(null);
});

describe("own-server adapter", () => {
  it("makes account ids from the MD5 of the server and the user", async () => {
    // md5sum of "https://Music.example.com\nana" (scheme lower-cased, "/rest/" dropped) and of
    // "http://nas:8096\nabc", first 24 digits.
    expect(await ownUserId(subsonic)).toBe("sub_6a938d9991770eabce213cc1");
    expect(await ownUserId(jellyfin)).toBe("jf_dee51ac9d3c65165e7abd577");
    expect(await ownUser(jellyfin)).toMatchObject({ kestle: true, emailConfirmed: true, isAdmin: false, email: "" });
  });

  it("signs out exactly once when the server keeps answering 401, and each caller still gets the error", async () => {
    origin.on("GET", "/own/rest/getPlaylists.view", () => json({ "subsonic-response": { status: "failed", error: { code: 40 } } }));
    origin.on("POST", "/__ipc/own_sign_out", () => json(null));
    const adapter = ownApi(subsonic, sourceFor(subsonic), await ownUser(subsonic));

    const failures = await Promise.allSettled([adapter.methods.playlists!(), adapter.methods.playlists!(), adapter.methods.playlists!()]);
    expect(failures.map((f) => f.status)).toEqual(["rejected", "rejected", "rejected"]);
    await vi.waitFor(() => expect(pageLoad.loadRootAfresh).toHaveBeenCalledTimes(1), { timeout: 15_000 });
    const signOuts = origin.requests("POST", "/__ipc/own_sign_out");
    expect(signOuts.map((r) => JSON.parse(r.body!))).toEqual([{ remote: false }]);
    expect(takeOwnNotice()).toBe("Your server signed this computer out. Sign in again to keep listening.");
    // The notice is read once; later reads in the same page see the same text.
    expect(sessionStorage.getItem("sonvella.own-notice")).toBeNull();
    expect(takeOwnNotice()).toBe("Your server signed this computer out. Sign in again to keep listening.");
  });

  it("sends nothing for the play stage and scrobbles the others", async () => {
    origin.on("GET", "/own/rest/scrobble.view", () => json({ "subsonic-response": { status: "ok" } }));
    const adapter = ownApi(subsonic, sourceFor(subsonic), await ownUser(subsonic));
    await adapter.methods.play!("s1", "play");
    expect(origin.log).toHaveLength(0);
    await adapter.methods.play!("s1", "now");
    await adapter.methods.play!("s1", "half");
    expect(origin.log.map((r) => r.query.get("submission"))).toEqual(["false", "true"]);
  });

  it("asks for cover art by the art id an answer named", async () => {
    origin.on("GET", "/own/rest/getAlbum.view", () =>
      json({ "subsonic-response": { status: "ok", album: { id: "al1", coverArt: "al-1-cover", song: [{ id: "s1", albumId: "al1", title: "x", duration: 1, coverArt: "al-1-cover" }] } } }),
    );
    const adapter = ownApi(subsonic, sourceFor(subsonic), await ownUser(subsonic));
    await adapter.methods.album!("al1");
    expect(adapter.media.artUrl("al1", 300)).toContain("id=al-1-cover");
    expect(adapter.media.artUrl("unknown", 300)).toContain("id=unknown");
  });

  it("filters albums by genre and limit, and answers household listings empty", async () => {
    origin.on("GET", "/own/rest/getAlbumList2.view", () =>
      json({
        "subsonic-response": {
          status: "ok",
          albumList2: { album: [{ id: "1", name: "B", genre: "Jazz" }, { id: "2", name: "A", genre: "Rock" }, { id: "3", name: "C", genre: "Jazz" }] },
        },
      }),
    );
    const adapter = ownApi(subsonic, sourceFor(subsonic), await ownUser(subsonic));
    expect((await adapter.methods.albums!("name", "all", 1, null, "Jazz")).albums.map((a: { id: string }) => a.id)).toEqual(["1"]);
    expect(await adapter.methods.albums!("name", "household")).toEqual({ albums: [] });
    expect((await adapter.methods.genres!()).genres).toEqual([
      { name: "Jazz", albumCount: 2 },
      { name: "Rock", albumCount: 1 },
    ]);
  });

  it("replaces the service methods at start-up only when a connection exists", async () => {
    origin.on("POST", "/__ipc/desktop_info", () => json({ server: "https://kestle.sonvella.com", own: null, platform: "linux" }));
    await startOwnServer();
    expect(api.me).toBe(originalApi.me);

    origin.on("POST", "/__ipc/desktop_info", () => json({ server: "https://kestle.sonvella.com", own: jellyfin, platform: "linux" }));
    await startOwnServer();
    expect(await api.me()).toMatchObject({ user: { username: "ana", kestle: true } });
    expect(await api.authStatus()).toMatchObject({ signupMode: "closed", publicSearch: false });
    expect(api.household).toBe(originalApi.household);
    expect(media.streamUrl("t1", "original")).toBe("/own/Audio/t1/stream?static=true&deviceId=d1");
    expect(origin.log.filter((r) => r.path.startsWith("/own/"))).toHaveLength(0);
  });
});
