import { beforeEach, describe, expect, it, vi } from "vitest";

const commands = vi.hoisted(() => ({
  offlineSaveAlbum: vi.fn(),
  offlineRemoveAlbum: vi.fn(),
  offlineRemoveAll: vi.fn(),
  offlineList: vi.fn(),
}));
vi.mock("../native/commands", async (original) => ({ ...(await original<object>()), ...commands }));
const toasts = vi.hoisted(() => ({ toast: vi.fn() }));
vi.mock("../services/toast", () => toasts);
vi.mock("../native/events", () => ({ subscribe: () => () => {} }));

import { resetUserState } from "../auth/sign_out";
import { folderName } from "./download_folder";
import {
  applyOfflineEvent, offlineState, progressText, reloadOfflineList, removeOfflineCopy, saveAlbumOffline,
  subscribeOfflineStore, trackOfflineStatus,
} from "./offline_store";

const client = { invalidateQueries: vi.fn() } as never;

describe("offline store", () => {
  beforeEach(() => {
    vi.clearAllMocks();
    commands.offlineList.mockResolvedValue([]);
  });

  it("reads the progress as the button shows it", () => {
    expect(progressText({ done: 5, total: 12, bytes: 50, totalBytes: 100, current: "t6", saved: [] })).toBe("Downloading 6 of 12 · 50%");
    expect(progressText({ done: 12, total: 12, bytes: 100, totalBytes: 100, current: null, saved: [] })).toBe("Downloading 12 of 12 · 99%");
    expect(progressText({ done: 3, total: 12, bytes: 0, totalBytes: 0, current: null, saved: [] })).toBe("Downloading 4 of 12 · 25%");
    expect(progressText(undefined)).toBe("Starting download…");
  });

  it("marks a save at once, and a refusal takes the mark back with its text", async () => {
    let refuse: (reason: string) => void = () => {};
    commands.offlineSaveAlbum.mockReturnValue(new Promise((_, reject) => (refuse = reject)));
    const saving = saveAlbumOffline("alb12");
    expect(offlineState().saving.alb12).toBeDefined();
    refuse("Sign in first");
    await saving;
    expect(offlineState().saving.alb12).toBeUndefined();
    expect(toasts.toast).toHaveBeenCalledWith("Sign in first", "error");
  });

  it("follows the events: track status while saving, gone when done or failed", () => {
    applyOfflineEvent({ albumId: "a", state: "saving", done: 1, total: 3, bytes: 1, totalBytes: 3, current: "t2", saved: ["t1"] }, client);
    const now = offlineState();
    expect(["t1", "t2", "t3"].map((id) => trackOfflineStatus(now, "a", id))).toEqual(["saved", "now", "waiting"]);
    applyOfflineEvent({ albumId: "a", state: "failed", message: "Signed out. Sign in again." }, client);
    expect(trackOfflineStatus(offlineState(), "a", "t1")).toBeNull();
    expect(toasts.toast).toHaveBeenCalledWith("Signed out. Sign in again.", "error");
  });

  it("reloads the list after a removal, also when it failed", async () => {
    commands.offlineRemoveAlbum.mockRejectedValue("Couldn't move the files to the Trash: busy");
    commands.offlineList.mockResolvedValue([{ albumId: "a", title: "A", artist: "B" }]);
    await removeOfflineCopy("a", client);
    expect(commands.offlineList).toHaveBeenCalled();
    expect(offlineState().albums).toHaveLength(1);
    expect(toasts.toast).toHaveBeenCalledWith("Couldn't move the files to the Trash: busy", "error");
  });

  it("forgets the copies of an account that signed out, and reads the next account's list when a view shows it", async () => {
    commands.offlineList.mockResolvedValue([{ albumId: "theirs" }]);
    await reloadOfflineList();
    resetUserState();
    expect(offlineState()).toEqual({ albums: [], saving: {}, loaded: false });
    commands.offlineList.mockResolvedValue([{ albumId: "mine" }]);
    const stop = subscribeOfflineStore(() => {});
    await vi.waitFor(() => expect(offlineState()).toMatchObject({ albums: [{ albumId: "mine" }], loaded: true }), { timeout: 15_000 });
    stop();
  });

  it("names the folder by its last part", () => {
    expect(folderName("/home/a/Music/Sonvella")).toBe("Sonvella");
    expect(folderName("C:\\Music\\Mine\\")).toBe("Mine");
    expect(folderName("Music")).toBe("Music");
  });
});
