import { describe, expect, it } from "vitest";
import { loadedRunAround, pageOffsets } from "./song_pages";
import type { Song } from "./song_menu";

const songs = (from: number, n: number) => Array.from({ length: n }, (_, i) => ({ id: `s${from + i}` }) as Song);

describe("the song listing's pages", () => {
  it.each([
    // [first, last, offsets]
    [0, 30, [0]],
    [190, 230, [0, 200]],
    [99_970, 100_000, [0, 99_800]],
    [399, 601, [0, 200, 400, 600]],
    [50, 50, [0]],
  ])("rows %i to %i are on the pages %j, the first page always among them", (first, last, offsets) =>
    expect(pageOffsets(first, last)).toEqual(offsets),
  );

  it("Play queues the run of loaded pages around the row, up to a gap or a short page", () => {
    const loaded = new Map([
      [0, songs(0, 200)],
      [400, songs(400, 200)],
      [600, songs(600, 200)],
      [800, songs(800, 50)],
    ]);
    const pageAt = (offset: number) => loaded.get(offset);
    const far = loadedRunAround(705, pageAt);
    expect(far.songs.length).toBe(450);
    expect(far.songs[far.index].id).toBe("s705");
    const top = loadedRunAround(3, pageAt);
    expect([top.songs.length, top.songs[top.index].id]).toEqual([200, "s3"]);
    expect(loadedRunAround(250, pageAt)).toEqual({ songs: [], index: 0 });
  });
});
