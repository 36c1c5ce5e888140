import { describe, expect, it } from "vitest";
import { comingSoonText, groupNews, newsDate, newsHeading, newsTime, releaseVerb, videoTitle, wishlistAlbums } from "./news";

const TODAY = new Date(2026, 5, 20, 15);

describe("the wishlist's views", () => {
  const wish = [
    { mbid: "a", title: "A", artist: "X", addedAt: "2026-01-01" },
    { mbid: "b", title: "B", artist: "X", addedAt: "2026-03-01" },
  ];
  const owned = [{ mbid: "a", title: "A", artist: "X", addedAt: "2026-02-01" }];

  it("lists an album both wanted and owned once, as owned", () => {
    expect(wishlistAlbums("all", wish, owned).map(({ album, owned: got }) => `${album.mbid}${got ? "*" : ""}`)).toEqual(["b", "a*"]);
    expect(wishlistAlbums("want", wish, owned).map(({ album }) => album.mbid)).toEqual(["b", "a"]);
    expect(wishlistAlbums("got", wish, owned).map(({ owned: got }) => got)).toEqual([true]);
  });
});

describe("the news feed", () => {
  it.each([
    ["2026-06-17", "This week"],
    ["2026-06-10", "Last week"],
    ["2026-06-01", "June"],
    ["2026-03", "March"],
    ["2025-11-02", "November 2025"],
    ["2019", "2019"],
  ])("%s is filed under %s", (date, heading) => {
    expect(newsHeading(date, TODAY)).toBe(heading);
  });

  it.each([
    ["2026-06-20", "Today"],
    ["2026-06-19", "Yesterday"],
    ["2026-06-15", "5 days ago"],
    ["2026-06-10", "1 week ago"],
    ["2026-05-30", "3 weeks ago"],
    ["2026-04-02", "Apr 2"],
    ["2025-12-30", "Dec 30, 2025"],
  ])("a release of %s reads %s", (date, text) => {
    expect(newsTime(date, TODAY)).toBe(text);
  });

  it.each([
    ["2027-03-05", "Mar 5, 2027"],
    ["2027-03", "March 2027"],
    ["2027", "2027"],
  ])("an upcoming date %s reads %s", (date, text) => {
    expect(newsDate(date)).toBe(text);
  });

  it.each([
    ["2026-06-21", "Out tomorrow"],
    ["2026-06-25", "In 5 days"],
    ["2026-07-20", "In 4 weeks"],
    ["2026-12-20", "In 6 months"],
    ["2027-03", "Out March 2027"],
  ])("an album due %s reads %s", (date, text) => {
    expect(comingSoonText(date, TODAY)).toBe(text);
  });

  it.each([
    ["Ode - Night Swim", "Night Swim"],
    ["ODE: Live at Home", "Live at Home"],
    ["Ode | ", "Ode | "],
    ["Odessa Nights", "Odessa Nights"],
    ["Night Swim (Ode - remix)", "Night Swim (Ode - remix)"],
  ])("the video %j is titled %j", (title, shown) => {
    expect(videoTitle(title, "Ode")).toBe(shown);
  });

  it("makes one entry of an artist's releases on one day, headed by the album", () => {
    const release = (id: string, type: string, date = "2026-06-18", artist = "m1") => ({
      id, kind: "release", date, artist: { mbid: artist, name: artist }, album: { title: id, type },
    });
    const video = { id: "v", kind: "video", date: "2026-06-18", artist: { mbid: "m1", name: "m1" }, video: { published: "2026-06-18T10:00:00" } };
    const groups = groupNews([release("single", "Single"), release("ep", "EP"), release("album", "Album"), video, release("other", "Album", "2026-06-18", "m2"), release("old", "Album", "2026-01-05")], TODAY);
    expect(groups.map((g) => g.heading)).toEqual(["This week", "January"]);
    const [first, videos, other] = groups[0].entries;
    expect(first.items.map((i) => i.id)).toEqual(["album", "ep", "single"]);
    expect(releaseVerb(first)).toBe("released 3 new releases");
    expect(videos.kind).toBe("video");
    expect(releaseVerb(other)).toBe("released a new album");
  });
});
