import { describe, expect, it } from "vitest";
import { strToU8, zipSync } from "fflate";
import {
  ALREADY_IN_KESTLE, ALSO_IN_UPLOAD, duplicateHints, otherFilesLine, PART_IN_KESTLE, reviewLine, reviewPicks, zipPickId, zipProblem,
  type HintCard, type PickedZip,
} from "./review";
import { scanZip } from "./zip_scan";

const pick = (path: string, size = 1000) => ({ path, file: new File([new Uint8Array(size)], path.split("/").pop()!) });

describe("review of picks", () => {
  it("makes one album of disc folders, takes the best folder art and counts what stays", () => {
    const review = reviewPicks([
      pick("Artist/Album (1999)/CD2/01.flac"), pick("Artist/Album (1999)/CD1/02.flac"), pick("Artist/Album (1999)/CD1/10.mp3"),
      pick("Artist/Album (1999)/front.png"), pick("Artist/Album (1999)/cover.jpg"), pick("Artist/Album (1999)/album.cue"),
      pick("Artist/Album (1999)/Thumbs.db"), pick("Loose/folder.jpg"), pick("Artist/other.zip"),
    ]);
    expect(review.albums.map((album) => ({ ...album, files: album.files.map((f) => f.path), art: album.art?.path }))).toEqual([{
      id: "f:Artist/Album (1999)", folder: "Album (1999)", tracks: 3, bytes: 3000, exts: ["flac", "mp3"],
      files: ["Artist/Album (1999)/CD1/02.flac", "Artist/Album (1999)/CD1/10.mp3", "Artist/Album (1999)/CD2/01.flac"],
      art: "Artist/Album (1999)/cover.jpg",
    }]);
    expect(review.other).toBe(2);
    expect(reviewLine(review)).toBe("1 album · 3 tracks · 2.9 KB");
    expect(otherFilesLine(1)).toBe("1 other file will stay on your computer: only music and folder art (cover.jpg, folder.jpg) are uploaded.");
  });

  it("shows a zip's albums as cards of their own, and says why a zip gave none", async () => {
    const file = new File([zipSync({ "Disc/01.flac": new Uint8Array(40), "Disc/folder.jpg": new Uint8Array(5), "Disc/front.png": new Uint8Array(5),
      "Disc/rip.log": strToU8("x"), "inner.zip": new Uint8Array(3) }) as BlobPart], "Live.zip", { lastModified: 3 });
    const ready: PickedZip = { id: zipPickId(file), file, status: "ready", scan: await scanZip(file) };
    const review = reviewPicks([pick("Folder/01.mp3")], [ready, { id: "x", file, status: "reading" }]);
    expect(review.albums.map((album) => [album.id, album.folder, album.tracks, album.bytes, album.art?.path, album.zip?.name, album.formats])).toEqual([
      ["f:Folder", "Folder", 1, 1000, undefined, undefined, undefined],
      [`z:Live.zip|${file.size}|3:Disc`, "Disc", 1, 40, "Disc/folder.jpg", "Live.zip", ["FLAC"]],
    ]);
    expect([review.other, review.nested]).toEqual([2, true]);
    expect(otherFilesLine(3, true)).toMatch(/are uploaded\. Zips inside zips are not opened\.$/);
    expect(new Uint8Array(await (await review.albums[1].files[0].open()).arrayBuffer())).toEqual(new Uint8Array(40));

    const scanOf = (nested: string[]) => ({ albums: [], other: { count: nested.length, exts: ["zip"] }, nested, bytes: 0 });
    expect([
      zipProblem({ ...ready, status: "error", error: "This zip is password protected. Unzip it on your computer, then drop the folder." }),
      zipProblem({ ...ready, scan: scanOf(["a.zip"]) }),
      zipProblem({ ...ready, scan: scanOf([]) }),
      zipProblem(ready),
      zipProblem({ ...ready, status: "reading" }),
    ]).toEqual([
      "This zip is password protected. Unzip it on your computer, then drop the folder.",
      "No music in this zip, only other zips. Unzip it on your computer and add those.",
      "No music in this zip.", null, null,
    ]);
  });
});

describe("duplicate hints", () => {
  const card = (id: string, album: string, artist: string | null, status: HintCard["status"], tracks = 10, bytes = 5000): HintCard =>
    ({ id, album, artist, tracks, bytes, status });
  const kestle = [{ name: "Harbor Lights", artist: "Nell", trackCount: 10 }, { name: "Deep Water", artist: "Nell", trackCount: 3 }];
  it.each([
    { name: "a repeat of a better-matched card, by album and artist", cards: [card("a", "Harbor  lights!", "NELL", "looking", 9, 1), card("b", "Harbor Lights", "Nell", "strong", 10, 2)],
      hints: { a: ALSO_IN_UPLOAD, b: ALREADY_IN_KESTLE } },
    { name: "a repeat by track count and bytes", cards: [card("a", "One", "X", "used"), card("b", "Two", "Y", "none")], hints: { b: ALSO_IN_UPLOAD } },
    { name: "more tracks than the Kestle's copy", cards: [card("a", "Deep Water", "Nell", "likely")], hints: { a: PART_IN_KESTLE } },
    { name: "nothing alike", cards: [card("a", "New", "Band", "weak", 1, 1), card("b", "Other", "Band", "weak", 2, 2)], hints: {} },
  ])("$name", ({ cards, hints }) => {
    expect(Object.fromEntries(duplicateHints(cards, kestle))).toEqual(hints);
  });
});
