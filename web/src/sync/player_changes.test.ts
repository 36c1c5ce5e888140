import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import type { SyncPlayer } from "./players";

const toasts = vi.hoisted(() => ({ shown: [] as [string, string | undefined][] }));
vi.mock("../services/toast", () => ({ toast: (text: string, kind?: string) => void toasts.shown.push([text, kind]) }));

const { ApiError } = await import("../api/client");
const { changePlayer } = await import("./player_changes");

const walkman = { id: "p1", name: "Walkman", music: "none" } as SyncPlayer;

describe("changePlayer", () => {
  it("shows a change at once, and on a failure shows its words and asks for the players again", async () => {
    const client = new QueryClient();
    client.setQueryData(["syncPlayers"], { players: [walkman] });
    let refuse!: (error: unknown) => void;
    const refused = new Promise((_, reject) => (refuse = reject));
    const taken = changePlayer(client, "p1", (player) => ({ ...player, music: "everything" }), () => refused);
    expect(client.getQueryData<{ players: SyncPlayer[] }>(["syncPlayers"])!.players[0].music).toBe("everything");
    expect(client.getQueryState(["syncPlayers"])!.isInvalidated).toBe(false);

    refuse(new ApiError("The player could not be changed.", 500));
    expect(await taken).toBe(false);
    expect(toasts.shown).toEqual([["The player could not be changed.", "error"]]);
    expect(client.getQueryState(["syncPlayers"])!.isInvalidated).toBe(true);
  });
});
