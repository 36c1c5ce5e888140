import { describe, expect, it } from "vitest";
import { expandInputs, type ZipAccess } from "./inputs";

/** A zip reader over named listings that logs every read. */
function zipsOf(listings: Record<string, string[]>) {
  const reads: string[] = [];
  const access: ZipAccess = {
    list: async (zip) => {
      const names = listings[await zip.text()];
      if (!names) throw new Error("not a zip");
      return names.map((filename) => ({ filename, directory: filename.endsWith("/") }));
    },
    read: async (_zip, filename) => {
      reads.push(filename);
      return new Blob([filename]);
    },
  };
  return { access, reads };
}

const file = (text = "") => new Blob([text]);

describe("adding inputs", () => {
  it("keeps audio and cover art, and counts what it leaves out", async () => {
    const { items, leftOut } = await expandInputs(
      [
        { path: "Album/01 Song.FLAC", file: file() },
        { path: "Album/Cover.JPG", file: file() },
        { path: "Album/notes.txt", file: file() },
        { path: "Album/back.jpg", file: file() },
        { path: "Album/track.opus", file: file() },
      ],
      zipsOf({}).access,
    );
    expect(items.map(({ path, art }) => [path, art])).toEqual([
      ["Album/01 Song.FLAC", false],
      ["Album/Cover.JPG", true],
      ["Album/track.opus", false],
    ]);
    expect(leftOut).toBe(2);
  });

  it("lists a zip's entries safely and reads each only when asked", async () => {
    const { access, reads } = zipsOf({
      z: [
        "Album/",
        "Album/01.flac",
        "\\Album\\02.flac",
        "/Album/folder.png",
        "__MACOSX/Album/._01.flac",
        "Album/.hidden.flac",
        "../escape.flac",
        "Album/../../x.flac",
        "Album/.DS_Store",
        "Album/booklet.pdf",
      ],
    });
    const { items, leftOut } = await expandInputs([{ path: "Downloads/Album.zip", file: file("z") }], access);
    expect(items.map((item) => item.path)).toEqual(["Downloads/Album/Album/01.flac", "Downloads/Album/Album/02.flac", "Downloads/Album/Album/folder.png"]);
    expect(items[2].art).toBe(true);
    expect(leftOut).toBe(1);
    expect(reads).toEqual([]);
    expect(await (await items[1].open()).text()).toBe("\\Album\\02.flac");
    expect(reads).toEqual(["\\Album\\02.flac"]);
  });

  it("counts a zip it can't read as left out", async () => {
    const { items, leftOut } = await expandInputs([{ path: "broken.zip", file: file("?") }], zipsOf({}).access);
    expect({ items, leftOut }).toEqual({ items: [], leftOut: 1 });
  });
});
