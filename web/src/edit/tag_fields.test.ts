import { describe, expect, it } from "vitest";
import { ApiError } from "../api/client";
import { editErrorText } from "./edit_errors";
import {
  albumChanges,
  albumForm,
  checkCoverImage,
  sharedTagValue,
  tagChanges,
  tagDisplay,
  tagErrors,
  trackChanges,
  trackForm,
  validateAlbumForm,
  type AlbumDetail,
} from "./tag_fields";

const detail: AlbumDetail = {
  album: { id: "a1", name: "Kind", artist: "Miles", year: 1959, genre: "Jazz" },
  tracks: [
    { id: "t1", title: "So What", artist: "Miles", trackNo: 1, discNo: 1 },
    { id: "t2", title: "Blue", artist: "Miles", trackNo: 2, discNo: 1 },
    { id: "t3", title: "Flamenco", artist: "Miles", trackNo: 3, discNo: null },
  ],
};

describe("form checks", () => {
  it.each([
    ["year", "99", "Use a number from 1000 to 9999"],
    ["year", "10000", "Use a number from 1000 to 9999"],
    ["year", "19x9", "Use a number from 1000 to 9999"],
    ["year", "  ", undefined],
    ["name", "   ", "Can not be empty"],
    ["name", "x".repeat(501), "Use at most 500 characters"],
    ["name", ` ${"x".repeat(500)} `, undefined],
    // 500 three-byte characters are 500 UTF-16 units: allowed; one astral character counts as two.
    ["name", "語".repeat(500), undefined],
    ["name", `${"語".repeat(499)}😀`, "Use at most 500 characters"],
    ["genre", "g".repeat(101), "Use at most 100 characters"],
    ["genre", "", undefined],
  ])("%s typed as %j gives %j", (key, value, message) => {
    const form = { ...albumForm(detail), [key]: value };
    expect(validateAlbumForm(form)[key]).toBe(message);
  });

  it.each([
    ["trackNo", "0", "Use a number from 1 to 999"],
    ["trackNo", "1000", "Use a number from 1 to 999"],
    ["discNo", "-1", "Use a number from 1 to 999"],
    ["trackNo", "007", undefined],
    ["title", "", "Can not be empty"],
  ])("a track's %s typed as %j gives %j, keyed by the track", (key, value, message) => {
    const form = albumForm(detail);
    form.tracks[1] = { ...form.tracks[1], [key]: value };
    expect(validateAlbumForm(form)[`t2.${key}`]).toBe(message);
  });
});

describe("change requests", () => {
  it("sends only what differs, with 007 as 7 and an emptied number as null", () => {
    const form = trackForm(detail.tracks[0]);
    expect(trackChanges(detail.tracks[0], form)).toBeUndefined();
    expect(trackChanges(detail.tracks[0], { ...form, title: " So What ", trackNo: "007", discNo: "" })).toEqual({
      trackNo: 7,
      discNo: null,
    });
  });

  it("an emptied year is null; an invalid one is left out", () => {
    expect(albumChanges(detail, { ...albumForm(detail), year: "" }).album).toEqual({ year: null });
    expect(albumChanges(detail, { ...albumForm(detail), year: "99" }).album).toBeUndefined();
  });

  it("one track's number rewrites that track only; an album name rewrites every track", () => {
    const form = albumForm(detail);
    form.tracks[2] = { ...form.tracks[2], trackNo: "4", title: "Flamenco Sketches" };
    const numbers = albumChanges(detail, form);
    expect(numbers.album).toEqual({ tracks: [{ id: "t3", trackNo: 4 }] });
    expect(numbers.albumTrackIds).toEqual(["t3"]);
    expect(numbers.tracks).toEqual([{ id: "t3", input: { title: "Flamenco Sketches" } }]);

    const renamed = albumChanges(detail, { ...albumForm(detail), name: "Kind of Blue", genre: " " });
    expect(renamed.album).toEqual({ name: "Kind of Blue", genre: null });
    expect(renamed.albumTrackIds).toEqual(["t1", "t2", "t3"]);
  });
});

describe("extra tags", () => {
  it.each([
    ["compilation set to Yes where no track has it", { compilation: "yes" }, {}, { compilation: true }],
    ["compilation set to No where it was set", { compilation: "" }, { compilation: true }, { compilation: null }],
    ["the same text after trimming", { label: " Blue Note " }, { label: "Blue Note" }, {}],
    ["an original year", { originalYear: "1958" }, { originalYear: 1959 }, { originalYear: 1958 }],
    ["an emptied text", { composer: "" }, { composer: "Evans" }, { composer: null }],
    ["a release type kept outside the list", { releaseType: "mixtape" }, { releaseType: "mixtape" }, {}],
    ["an unknown key", { nonsense: "x" }, {}, {}],
  ])("%s", (_, pending, base, expected) => {
    expect(tagChanges(pending, base)).toEqual(expected);
  });

  it("a year tag must be four digits within range", () => {
    expect(tagErrors({ originalYear: "59", label: "59", compilation: "" })).toEqual({ originalYear: "A year like 1959" });
    expect(tagErrors({ originalYear: "0999" })).toEqual({ originalYear: "A year like 1959" });
    expect(tagErrors({ originalYear: "" })).toEqual({});
  });

  it("composers that differ are mixed; equal ones are shared; missing ones are empty", () => {
    const extras = [{ composer: "Evans" }, { composer: "Davis" }, null];
    expect(sharedTagValue(extras, "composer")).toBeUndefined();
    expect(sharedTagValue([{ composer: "Evans" }, { composer: "Evans" }], "composer")).toBe("Evans");
    expect(sharedTagValue([{ compilation: true }, { compilation: true }], "compilation")).toBe("yes");
    expect(sharedTagValue([null, {}], "label")).toBe("");
  });

  it.each([
    ["label", null, "None"],
    ["label", "", "None"],
    ["compilation", true, "Yes"],
    ["compilation", false, "No"],
    ["originalYear", 1959, "1959"],
  ])("%s %j reads %j", (key, value, text) => expect(tagDisplay(key, value)).toBe(text));
});

describe("refusals and covers", () => {
  it.each([
    [new ApiError("x", 409, "original_mismatch"), undefined, "The file changed while saving. Reload the page and try again."],
    [new ApiError("x", 400, "not_on_album"), "Look again.", "A track is no longer on this album. Look again."],
    [new ApiError("x", 400, "duplicate"), undefined, "This would make two identical files. Change a title or number so they differ."],
    [new ApiError("year must be a year", 400, "invalid"), undefined, "Check the highlighted values. year must be a year"],
    [new ApiError("x", 413), undefined, "That image is too large. Use one under 25 MB."],
    [new ApiError("x", 404), undefined, "This album or track is no longer in your library."],
    [new ApiError("x", 429), undefined, "Busy with other edits. Try again in a moment."],
    [new ApiError("Disk full", 500, "local"), undefined, "Disk full"],
    [new Error("Thrown"), undefined, "Thrown"],
    ["a string", undefined, "Something went wrong"],
  ])("%o reads as the page's sentence", (error, suffix, text) => expect(editErrorText(error, suffix)).toBe(text));

  it.each([
    [{ type: "image/gif", size: 10 }, "Use a JPEG, PNG or WebP image."],
    [{ type: "image/png", size: 30 * 1024 * 1024 }, "That image is too large. Use one under 25 MB."],
    [{ type: "image/png", size: 26214400 }, null],
    [{ type: "image/webp", size: 0 }, "That file is empty."],
  ])("cover %o", (file, message) => expect(checkCoverImage(file)).toBe(message));
});
