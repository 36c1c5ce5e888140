import { describe, expect, it, vi } from "vitest";
import { addFirstLabel, confirmed, deleteOptions, deleteTarget, runDelete, summaryLine, type Previews } from "./delete_album";

const kestle = { albumId: "k1", tracks: 12, bytes: 2e8, freedBytes: 2e8, playlists: [], householdListeners: 0, players: 0, backupDays: null };
const local = { songs: 12, bytes: 3e8, folder: "/music/Album", near: "/music", localAlbumId: "loca1" };

const previews = (change: Partial<Previews>): Previews => ({ kestle: null, local, check: null, checkError: null, ...change });

describe("the album delete dialog's choices", () => {
  it("an album only here whose check failed offers the bin with 'may delete it for good'", () => {
    const [only, ...rest] = deleteOptions(previews({ checkError: "Sign in to check your Kestle" }));
    expect(rest).toEqual([]);
    expect(only).toMatchObject({ choice: "here", disabled: false });
    expect(only.text).toBe("Couldn’t check your Kestle (Sign in to check your Kestle), so this may delete it for good. The files go to the Trash.");
  });

  it("in both places with 1 of 12 songs not online, deleting here is off and says why", () => {
    const options = deleteOptions(previews({ kestle, check: { songs: 12, inKestle: 11, uploading: 0 } }));
    expect(options.map((option) => [option.choice, option.disabled])).toEqual([["kestle", false], ["here", true], ["everywhere", false]]);
    expect(options[1].text).toBe("1 of 12 songs isn’t in your Kestle yet, so deleting it here would lose it. Add it to your Kestle first.");
    expect(summaryLine(previews({ kestle }))).toBe("In your Kestle (12 songs, 191 MB) and on this computer, in /music/Album.");
  });

  it("offers to add the songs not online first, or instead, only while some could still go up", () => {
    const cases: [Partial<Previews>, boolean, string | null][] = [
      [{ kestle, check: { songs: 12, inKestle: 11, uploading: 0 } }, true, "Add to Kestle first"],
      [{ check: { songs: 12, inKestle: 0, uploading: 0 } }, true, "Add to Kestle instead"],
      [{ check: { songs: 12, inKestle: 11, uploading: 1 } }, true, null], // the last one is on its way
      [{ check: { songs: 12, inKestle: 12, uploading: 0 } }, true, null],
      [{ check: null, checkError: "Offline" }, true, null],
      [{ check: { songs: 12, inKestle: 0, uploading: 0 } }, false, null], // no online storage
    ];
    for (const [change, storage, label] of cases) expect(addFirstLabel(previews(change), storage)).toBe(label);
  });

  it("the confirmation word is taken in any case with blanks around it", () => {
    expect(confirmed("  DELETE ")).toBe(true);
    expect(confirmed("delet")).toBe(false);
  });

  it("a shared album or one on an own server has no target", () => {
    expect(deleteTarget({ id: "k", name: "A", owner: { id: "u" } }, false)).toBeNull();
    expect(deleteTarget({ id: "k", name: "A" }, true)).toBeNull();
    expect(deleteTarget({ id: "loca1", name: "A", location: "computer", place: "both", onlineAlbumId: "k1" }, false)).toMatchObject({ kestleId: "k1", hereId: "loca1" });
  });
});

describe("deleting everywhere", () => {
  it("when the Kestle refuses after the files went, says so, drops them from the queue and leaves only the Kestle copy", async () => {
    const dropped: string[][] = [];
    const outcome = await runDelete(
      "everywhere",
      { name: "Blue", kestleId: "k1", hereId: "loca1" },
      previews({ kestle, check: { songs: 12, inKestle: 12, uploading: 0 } }),
      {
        kestleTrackIds: async () => ["kt1"],
        removeLocal: vi.fn(async () => ["loct1", "loct2"]),
        deleteKestle: async () => {
          throw new Error("The service is down");
        },
        dropFromQueue: (ids) => dropped.push(ids),
      },
      (error) => (error as Error).message,
    );
    expect(outcome).toEqual({
      error: "Moved Blue to the Trash, but couldn't delete it from your Kestle: The service is down",
      left: { kestle: "k1", here: null },
    });
    expect(dropped).toEqual([["loct1", "loct2"]]);
  });
});
