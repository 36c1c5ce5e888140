// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, json } from "../testing/fake_fetch";
import { downloadToast } from "./app_events";
import { onlineCancel } from "./commands";
import { namedError, ripperError, wrapped } from "./errors";
import { revealItemInDir } from "./plugins";

let program: ReturnType<typeof installFakeFetch>;

beforeEach(() => {
  program = installFakeFetch();
});
afterEach(() => vi.unstubAllGlobals());

describe("commands the page calls", () => {
  it("cancels everything queued with a null album id", async () => {
    program.on("POST", "/__ipc/online_cancel", () => json(null));
    await onlineCancel();
    await onlineCancel("alb1");
    expect(program.log.map((r) => JSON.parse(r.body!))).toEqual([{ albumId: null }, { albumId: "alb1" }]);
  });

  it("reveals one path as a list of one", async () => {
    program.on("POST", "/__ipc/plugin:opener|reveal_item_in_dir", () => json(null));
    await revealItemInDir("/music/a.flac");
    expect(JSON.parse(program.log[0].body!)).toEqual({ paths: ["/music/a.flac"] });
  });

  it("turns card failures into named errors and keeps the ripper's failure as the cause", async () => {
    const card = namedError("NotFoundError: The card isn't there");
    expect([card.name, card.message]).toEqual(["NotFoundError", "The card isn't there"]);
    expect(namedError("Insert a CD first").name).toBe("Error");

    program.on("POST", "/__ipc/load_disc", () => json("Insert a CD first", 400));
    const { invoke } = await import("./bridge");
    const failure = await wrapped(() => invoke("load_disc", { driveId: "sr0" }), ripperError).catch((e: Error) => e);
    expect(failure).toBeInstanceOf(Error);
    expect([(failure as Error).message, (failure as Error).cause]).toEqual(["Insert a CD first", "Insert a CD first"]);
  });

  it("words the end of a download", () => {
    expect(downloadToast({ state: "done", name: "Blue.zip" })).toEqual({ text: "Saved Blue.zip to Downloads", tone: "info" });
    expect(downloadToast({ state: "failed", name: "Blue.zip" })).toEqual({ text: "Couldn't save Blue.zip", tone: "error" });
    expect(downloadToast({ state: "failed", name: "x", message: "The disk is full" })?.text).toBe("The disk is full");
    expect(downloadToast({ state: "progress" })).toBeNull();
  });

  it("offers to show a saved file in the file manager", async () => {
    program.on("POST", "/__ipc/plugin:opener|reveal_item_in_dir", () => json(null));
    const saved = downloadToast({ state: "done", name: "Blue.zip", file: "/home/ada/Downloads/Blue (1).zip" });
    expect(saved?.action?.label).toBe("Show in Files");
    saved!.action!.run();
    await vi.waitFor(() => expect(program.log).toHaveLength(1), { timeout: 15_000 });
    expect(JSON.parse(program.log[0].body!)).toEqual({ paths: ["/home/ada/Downloads/Blue (1).zip"] });
    expect(downloadToast({ state: "done", name: "Blue.zip", file: null })?.action).toBeUndefined();
  });
});
