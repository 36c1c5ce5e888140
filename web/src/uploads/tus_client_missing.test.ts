// A tus client that can't be loaded (the connection dropped before its code arrived): the page's
// upload says it could not start, and the replace-file dialog keeps its own sentence.
import { afterEach, expect, it, vi } from "vitest";
import { wrapStorage } from "../services/storage";

afterEach(() => {
  vi.doUnmock("tus-js-client");
  vi.resetModules();
});

it("a tus client that fails to load fails the upload as not started, and the replacement as a lost connection", async () => {
  vi.doMock("tus-js-client", () => {
    throw new Error("Failed to fetch dynamically imported module");
  });
  const { uploadThroughTus } = await import("./page_store");
  const { UploadStore } = await import("./store");
  const { replaceTrackFile } = await import("./replace_track");
  const data = new Map<string, string>();
  const store = new UploadStore({
    storage: wrapStorage(() => ({ getItem: (key: string) => data.get(key) ?? null, setItem: (key: string, value: string) => void data.set(key, value),
      removeItem: (key: string) => void data.delete(key) }) as unknown as Storage),
    hash: async () => "0".repeat(64),
    check: async () => [],
    upload: uploadThroughTus,
    refresh: () => {},
    later: (notify) => queueMicrotask(notify),
    scanZip: async () => { throw new Error("no zips here"); },
    roomLeft: async () => null,
  });
  store.add([{ path: "Album/cover.jpg", file: new File(["jpeg"], "cover.jpg") }]);
  await vi.waitFor(() => expect(store.getSnapshot().items[0]).toMatchObject({ status: "failed", reason: "Could not start the upload. Check your connection." }), { timeout: 15_000 });
  await expect(replaceTrackFile("trk1", new File(["x"], "01.flac"), () => {})).rejects.toThrow("Connection lost. Try again.");
});
