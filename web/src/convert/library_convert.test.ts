import { describe, expect, it } from "vitest";
import { chosenFromAddress, chosenLine, shownAlbums } from "./library_convert";

describe("the library conversion page", () => {
  it("starts with every album and playlist its address names, repeats kept once", () => {
    const chosen = chosenFromAddress(new URLSearchParams("album=a&album=b&playlist=p&album=a&album="));
    expect([...chosen.albums]).toEqual(["a", "b"]);
    expect([...chosen.playlists]).toEqual(["p"]);
  });

  const albums = [
    { id: "1", name: "Harbor Lights", artist: "Nell" },
    { id: "2", name: "Quiet Room", artist: "Oren" },
    { id: "3", name: "Lantern", artist: null },
  ];
  it.each([
    ["", ["1", "2", "3"]],
    ["  ", ["1", "2", "3"]],
    ["NELL", ["1"]],
    ["lights nell", ["1"]],
    [" room ", ["2"]],
    ["lantern", ["3"]],
    ["nobody", []],
  ])("a search for %j keeps %j", (search, ids) => {
    expect(shownAlbums(albums, search).map((album) => album.id)).toEqual(ids);
  });

  it.each([
    [0, 0, "Choose albums or playlists."],
    [1, 0, "1 album as MP3 320"],
    [2, 1, "2 albums and 1 playlist as MP3 320"],
    [0, 3, "3 playlists as MP3 320"],
    [1200, 0, "1,200 albums as MP3 320"],
  ])("%i albums and %i playlists read %j", (k, m, line) => {
    expect(chosenLine(k, m, "MP3 320")).toBe(line);
  });
});
