import { describe, expect, it } from "vitest";
import { uniqueOutputName, zipName } from "./names";

describe("output names", () => {
  it("replaces the last extension, keeps folders and numbers names already taken in any case", () => {
    const taken = new Set(["album/01 song.mp3"]);
    expect(uniqueOutputName("Album/01 Song.flac", "mp3", taken)).toBe("Album/01 Song (2).mp3");
    expect(uniqueOutputName("Album/01 Song.wav", "mp3", taken)).toBe("Album/01 Song (3).mp3");
    expect(uniqueOutputName("Album/v1.2/Intro.tar.flac", "m4a", taken)).toBe("Album/v1.2/Intro.tar.m4a");
    expect(uniqueOutputName("Album.d/README", "mp3", taken)).toBe("Album.d/README.mp3");
    expect([...taken]).toContain("album/01 song (3).mp3");
  });

  it.each([
    [["Album/01.mp3", "Album/cover.jpg"], "Album (MP3).zip"],
    [["Album/01.mp3", "Other/02.mp3"], "Converted (MP3).zip"],
    [["01.mp3", "02.mp3"], "Converted (MP3).zip"],
    [["Album/01.mp3", "Album.mp3"], "Converted (MP3).zip"],
  ])("a zip of %j is %s", (outputs, name) => {
    expect(zipName(outputs, "MP3")).toBe(name);
  });
});
