import { describe, expect, it } from "vitest";
import { batchSummary, placeLine } from "./BatchDialog";
import { albumManyChanges, changeSummary, manyErrors, songManyChanges, type ManyTyped } from "./edit_many";

const typed = (change: Partial<ManyTyped>): ManyTyped => ({ songTags: {}, albumTags: {}, ...change });
const albums = [
  { id: "a", name: "A", artist: "X", year: 1999 },
  { id: "b", name: "B", artist: "Y", year: null },
];
const songs = [
  { id: "s1", title: "1", artist: "X", albumId: "a" },
  { id: "s2", title: "2", artist: "X", albumId: "a" },
  { id: "s3", title: "3", artist: "Y", albumId: "b" },
];

describe("editing many", () => {
  it("a new album artist for 3 songs of 2 albums changes 2 albums and no song", () => {
    const input = typed({ albumArtist: "Z" });
    expect(albumManyChanges(albums, input).map((change) => change.changes)).toEqual([{ albumArtist: "Z" }, { albumArtist: "Z" }]);
    expect(songManyChanges(songs, input)).toEqual([]);
    expect(changeSummary(2, 0)).toBe("2 albums will change");
  });

  it("a cleared year removes it from every album that had one", () => {
    expect(albumManyChanges(albums, typed({ year: "" }))).toMatchObject([{ album: { id: "a" }, changes: { year: null }, lines: [{ label: "Year", from: "1999", to: "None" }] }]);
  });

  it.each([
    [{ artist: " " }, { artist: "Type a name" }],
    [{ year: "99" }, { year: "A year like 1999" }],
    [{ discNo: "0" }, { discNo: "A number like 1" }],
    [{ albumTags: { originalYear: "19" } }, { originalYear: "A year like 1959" }],
    [{ year: "", discNo: "" }, {}],
  ])("%j gives %j", (change, errors) => expect(manyErrors(typed(change))).toEqual(errors));
});

describe("the batch dialog's words", () => {
  it.each([
    [10, 4, 0, 6, "Stopped: 4 of 10 albums changed", ["6 weren't started, so they stay as before.", "Save the rest, or Undo what changed."]],
    [10, 10, 0, 0, "10 albums changed", ["Undo puts them all back as they were."]],
    [3, 0, 3, 0, "3 albums couldn't be changed", ["The 3 marked in red say why they couldn't be changed.", "Try them again, or Undo what changed."]],
    [3, 2, 1, 0, "2 albums changed, 1 couldn't be", ["The one marked in red says why it couldn't be changed.", "Try them again, or Undo what changed."]],
  ])("%i items, %i done, %i failed, %i stopped", (total, done, failed, stopped, headline, detail) =>
    expect(batchSummary(total, done, failed, stopped, "album")).toEqual({ headline, detail }),
  );

  it("says where the changes happen", () => {
    const item = (place: string) => ({ id: place, name: place, place, noun: "album" as const });
    expect(placeLine([item("kestle"), item("kestle")], "album")).toBe("Changes in your Kestle only.");
    expect(placeLine([item("computer"), item("kestle"), item("kestle"), item("both")], "album")).toBe(
      "Changes 1 album on this computer, 2 in your Kestle and 1 in both.",
    );
  });
});
