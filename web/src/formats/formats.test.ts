import { describe, expect, it } from "vitest";
import { conversionNote } from "./formats";

describe("the conversion note", () => {
  it.each([
    [[], ""],
    [[{ convertedFrom: null }, {}], ""],
    [[{ convertedFrom: "wav" }, { convertedFrom: "wav" }], "Converted from WAV on upload"],
    [[{ convertedFrom: "wav" }, { convertedFrom: "aiff" }], "Some tracks were converted on upload"],
    [[{ convertedFrom: "wav" }, { convertedFrom: null }], "Some tracks were converted on upload"],
  ])("%j reads %j", (tracks, note) => {
    expect(conversionNote(tracks)).toBe(note);
  });
});
