// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { albumCredits, discRing, tracksByDisc } from "./AlbumStage";
import { discInk, dominantColour, fallbackColour } from "./cover_colour";
import { wallItem } from "./wall_items";

describe("the stage's disc and credits", () => {
  it.each([
    ["short names are written twice round the ring", "Ada", "Sun", true, 5.4],
    ["long ones once, smaller to fit 90% of the circle", "A".repeat(60), "B".repeat(60), false, 3.49],
  ])("%s", (_, artist, name, twice, size) => {
    const ring = discRing(artist, name);
    const once = `${artist.toUpperCase()}  ·  ${name.toUpperCase()}  ·  `;
    expect(ring.text).toBe(twice ? once + once : once);
    expect(ring.fontSize).toBeCloseTo(size, 1);
  });

  it("picks the ink by the disc's lightness and colours a coverless disc from its names", () => {
    expect(discInk("hsl(40 60% 59%)")).toBe("rgba(18, 18, 20, 0.88)");
    expect(discInk("hsl(40 60% 58%)")).toBe("rgba(255, 255, 255, 0.92)");
    expect(fallbackColour("", "")).toBe("hsl(0 40% 34%)");
  });

  it("finds a cover's dominant colour, greys in buckets of their own", () => {
    const pixels = (rgb: number[], count: number) => Array.from({ length: count }, () => [...rgb, 255]).flat();
    expect(dominantColour([...pixels([200, 30, 30], 600), ...pixels([128, 128, 128], 424)])).toBe("hsl(0 74% 45%)");
    expect(dominantColour(pixels([250, 250, 250], 1024))).toBe("hsl(0 0% 90%)");
    expect(dominantColour([])).toBeNull();
  });

  it("groups tracks by disc and sums the length in minutes", () => {
    const tracks = [
      { id: "a", title: "A", artist: "", album: "", discNo: 2, duration: 200 },
      { id: "b", title: "B", artist: "", album: "", duration: 130 },
    ];
    expect(tracksByDisc(tracks).map(([disc, list]) => [disc, list.map((track) => track.id)])).toEqual([[1, ["b"]], [2, ["a"]]]);
    const album = wallItem({ id: "x", name: "X", year: 1999, genre: "Jazz", badge: "16/44.1" });
    expect(albumCredits(album, tracks)).toEqual([["Released", "1999"], ["Genre", "Jazz"], ["Format", "16/44.1"], ["Length", "2 tracks, 6 min"]]);
    // A short album says its seconds, not "0 min"; unknown lengths leave only the count.
    const lengths: [number[], string][] = [[[24], "1 track, 24 sec"], [[20, 39], "2 tracks, 59 sec"], [[0], "1 track"], [[4320], "1 track, 72 min"]];
    for (const [durations, text] of lengths) {
      const short = durations.map((duration, index) => ({ id: String(index), title: "", artist: "", album: "", duration }));
      expect(albumCredits(wallItem({ id: "y", name: "Y" }), short)).toEqual([["Length", text]]);
    }
  });
});
