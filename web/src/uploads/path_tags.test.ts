import { describe, expect, it } from "vitest";
import { tagsFromUploadPath } from "./path_tags";

describe("tagsFromUploadPath", () => {
  it.each([
    ["Artist/Album (1999)/CD2/03 - Song.flac", { artist: "Artist", album: "Album", year: 1999, discNo: 2, trackNo: 3, title: "Song" }],
    ["Miles Davis - Kind of Blue/01 So What.flac", { artist: "Miles Davis", album: "Kind of Blue", trackNo: 1, title: "So What" }],
    ["Miles Davis/Miles Davis – Kind of Blue [1959]/2. Freddie.mp3",
      { artist: "Miles Davis", album: "Kind of Blue", year: 1959, trackNo: 2, title: "Freddie" }],
    ["Music/Miles Davis - Kind of Blue/x.mp3", { artist: "Music", album: "Miles Davis - Kind of Blue", title: "x" }],
    ["Band/1999 - Album/01_Intro.flac", { artist: "Band", album: "Album", year: 1999, trackNo: 1, title: "Intro" }],
    ["Band/1999 - Album/1-07 Outro.flac", { artist: "Band", album: "Album", year: 1999, discNo: 1, trackNo: 7, title: "Outro" }],
    ["Band/Album/Band - Album - 04 - Four.flac", { artist: "Band", album: "Album", trackNo: 4, title: "Four" }],
    ["Band/Album/Other - 04 - Four.flac", { artist: "Band", album: "Album", title: "Other - 04 - Four" }],
    ["Someone - 05) Five.mp3", { artist: "Someone", trackNo: 5, title: "Five" }],
    ["Band/Album/Band - Live.flac", { artist: "Band", album: "Album", title: "Band - Live" }],
    ["1234 Song.mp3", { title: "1234 Song" }],
  ])("%s", (path, tags) => {
    expect(tagsFromUploadPath(path)).toEqual(tags);
  });
});
