import { describe, expect, it } from "vitest";
import {
  bandcampPlayerAddress,
  commissionNote,
  outsideLink,
  outsideLinkProps,
  storeLink,
  videoFrameAddress,
} from "./outside_links";

describe("outside links", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://example.com", "http://example.com/"],
    ["  https://example.com/x  ", "https://example.com/x"],
    ["javascript:alert(1)", undefined],
    ["JavaScript:alert(1)", undefined],
    ["data:text/html,<b>x</b>", undefined],
    ["file:///etc/passwd", undefined],
    ["//example.com/no-scheme", undefined],
    ["/relative/path", undefined],
    ["http://", undefined],
    ["https://[not-an-ip/", undefined],
    ["", undefined],
    [null, undefined],
    [42, undefined],
    [{ href: "https://example.com" }, undefined],
  ])("outsideLink(%j) is %j", (address, expected) => expect(outsideLink(address)).toBe(expected));

  it("opens a new window without an opener", () => {
    expect(outsideLinkProps("https://example.com/")).toEqual({
      href: "https://example.com/",
      target: "_blank",
      rel: "noopener noreferrer",
    });
    expect(outsideLinkProps("javascript:void 0")).toBeUndefined();
  });

  it("drops Apple's app parameter and nothing else", () => {
    expect(storeLink("https://music.apple.com/us/album/1?app=itunes&ls=1")).toBe("https://music.apple.com/us/album/1?ls=1");
    expect(storeLink("https://shop.example.com/a?app=1")).toBe("https://shop.example.com/a?app=1");
    expect(storeLink("vbscript:x")).toBeUndefined();
  });

  it.each([
    [["https://www.amazon.com/dp/X?tag=me-20"], undefined, "As an Amazon Associate we earn from qualifying purchases."],
    [["https://www.amazon.co.uk/dp/X"], undefined, undefined],
    [["https://notamazon.com/dp/X?tag=1"], undefined, undefined],
    [["https://go.aff.example/r?u=1"], "aff.example", "We may earn a commission when you buy through these links."],
    [
      ["https://amazon.de/x?tag=a", "https://go.aff.example/r"],
      "aff.example",
      "As an Amazon Associate we earn from qualifying purchases. Other store links here may earn me a commission too.",
    ],
    [["not a url", "::::", "https://amazon.com/?tag=a b"], undefined, "As an Amazon Associate we earn from qualifying purchases."],
    [["%%%", null], "aff.example", undefined],
  ])("commission note for %j via %s", (addresses, host, note) =>
    expect(commissionNote(addresses, host)).toBe(note),
  );

  it("embeds Bandcamp only for digit ids", () => {
    expect(bandcampPlayerAddress("12345", true)).toBe(
      "https://bandcamp.com/EmbeddedPlayer/album=12345/size=large/bgcol=1c1c1c/linkcol=ff5a1f/tracklist=false/artwork=small/transparent=true/",
    );
    expect(bandcampPlayerAddress(77, false)).toContain("album=77/size=large/bgcol=ffffff/");
    for (const bad of ["12a", "1/../evil", "", " 1", "1e5", -3, 1.5, null])
      expect(bandcampPlayerAddress(bad, false)).toBeUndefined();
  });

  it("percent-encodes the video id into the service's frame", () => {
    expect(videoFrameAddress("https://kestle.example/app", "abc&x=1#y")).toBe(
      "https://kestle.example/embed/video?v=abc%26x%3D1%23y",
    );
    expect(videoFrameAddress("javascript:x", "abc")).toBeUndefined();
    expect(videoFrameAddress("https://kestle.example", "")).toBeUndefined();
  });
});
