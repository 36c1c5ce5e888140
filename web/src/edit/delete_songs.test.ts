import { describe, expect, it } from "vitest";
import { songsDeleteTitle, songsDoneToast, songsNeedConfirmWord, songsSubmitLabel, songsWhatHappens, type SongsPreview } from "./delete_songs";
import { acceptsReplacement, replaceIntro, replaceOutcome } from "./replace_file";

const preview = (change: Partial<SongsPreview>): SongsPreview => ({
  tracks: 1, bytes: 1e6, freedBytes: 1e6, playlists: [], albumsEmptied: 0, householdListeners: 0, players: 0, backupDays: null, ...change,
});

describe("the song delete dialog", () => {
  it.each([
    [{ ids: ["t1"], title: "Pier" }, "Delete Pier?", "Delete song", "Deleted Pier from your Kestle", false],
    [{ ids: ["t1"] }, "Delete 1 song?", "Delete song", "Deleted 1 song from your Kestle", false],
    [{ ids: ["t1", "t2"], title: "Pier" }, "Delete 2 songs?", "Delete 2 songs", "Deleted 2 songs from your Kestle", true],
  ])("%j: title, button, toast and whether the word is needed", (target, title, button, done, word) => {
    expect([songsDeleteTitle(target), songsSubmitLabel(target), songsDoneToast(target), songsNeedConfirmWord(target)]).toEqual([title, button, done, word]);
  });

  it.each([
    [
      "one song on one playlist, the last of its album, shared with one",
      preview({ playlists: [{ id: "p", name: "Road", songs: 1 }], albumsEmptied: 1, householdListeners: 1, players: 1, backupDays: 30 }),
      [
        "It leaves your playlist Road.",
        "It’s the last song of its album, so the album goes too.",
        "The person in your household you share it with loses it right away.",
        "Its plays, favorites and lyrics go with it.",
        "Players you sync to drop it at their next sync.",
        "Songs saved offline in the Sonvella phone app are removed there too.",
        "Backup copies are gone within 30 days.",
      ],
    ],
    [
      "three songs on three playlists emptying two albums",
      preview({
        tracks: 3,
        playlists: [{ id: "a", name: "A", songs: 1 }, { id: "b", name: "B", songs: 2 }, { id: "c", name: "C", songs: 3 }],
        albumsEmptied: 2,
        householdListeners: 3,
      }),
      [
        "They leave your playlists A (1 song), B (2 songs) and C (3 songs).",
        "2 albums have no songs left, so they go too.",
        "The 3 people in your household you share them with lose them right away.",
        "Their plays, favorites and lyrics go with them.",
        "Songs saved offline in the Sonvella phone app are removed there too.",
      ],
    ],
    ["two songs emptying one album", preview({ tracks: 2, albumsEmptied: 1 }), ["One album has no songs left, so it goes too.", "Their plays, favorites and lyrics go with them.", "Songs saved offline in the Sonvella phone app are removed there too."]],
  ])("what happens: %s", (_, given, lines) => {
    expect(songsWhatHappens(given)).toEqual(lines);
  });
});

describe("replacing a song's file", () => {
  const track = { id: "t1", title: "Pier", albumId: "a1", suffix: "mp3", duration: 201, size: 4_200_000 };

  it("takes the music extensions in any case and says what the file is now", () => {
    expect(["a.FLAC", "b.aif", "c.opus", "d.txt", "e.flac.jpg"].map(acceptsReplacement)).toEqual([true, true, true, false, false]);
    expect(replaceIntro(track)).toContain("The file in your Kestle now (MP3, 3:21, 4 MB) is deleted.");
  });

  it.each([
    [{ status: "added", trackId: "t1" }, "added", "Done. Pier now plays from new.flac, with its plays, favorites and playlists as they were."],
    [{ status: "skipped", trackId: "t1" }, "same", "That’s the same file this song already has, so nothing changed."],
    [{ status: "skipped", trackId: "t9" }, "same", "That file is already another song in your Kestle. Nothing changed."],
    [{ status: "rejected", reason: "It stops after 12 seconds" }, "failed", "It stops after 12 seconds"],
    [{ status: "art" }, "failed", "That isn’t a music file."],
  ] as const)("a result %j ends as %s", (result, kind, text) => {
    const end = replaceOutcome(result, track, "new.flac");
    expect(end.kind).toBe(kind);
    expect(end.text.startsWith(text)).toBe(true);
  });
});
