import { describe, expect, it } from "vitest";
import {
  albumEstimate,
  countLabel,
  dayLabel,
  formatClock,
  formatDuration,
  formatSize,
  isHighResolution,
  joinNames,
  share,
  matchWords,
} from "./format";

describe("display helpers", () => {
  it.each([
    [1536, "1.5 KB"],
    [1048576, "1 MB"],
    [153600, "150 KB"],
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1023, "1023 B"],
    [1024 ** 6 * 3, "3072 PB"],
  ])("formatSize(%s) is %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [30, "30 sec"],
    [90, "2 min"],
    [0, "0 min"],
    [3600, "1 hr"],
    [5400, "1 hr 30 min"],
    [Number.POSITIVE_INFINITY, "0 min"],
  ])("formatDuration(%s) is %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it.each([
    [0, "0:00"],
    [61.9, "1:01"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [Number.NaN, "0:00"],
    [-3, "0:00"],
  ])("formatClock(%s) is %s", (seconds, text) => expect(formatClock(seconds)).toBe(text));

  it("counts with US digit grouping and the right noun", () => {
    expect(countLabel(1, "album")).toBe("1 album");
    expect(countLabel(0, "album")).toBe("0 albums");
    expect(countLabel(1234, "child", "children")).toBe("1,234 children");
  });

  it.each([
    ["2024-03-10", "2024-03-10", "Today"],
    ["2024-03-09", "2024-03-10", "Yesterday"],
    ["2024-03-05", "2024-03-10", "Tuesday"],
    ["2024-03-03", "2024-03-10", "Mar 3"],
    ["2023-12-31", "2024-03-10", "Dec 31, 2023"],
    ["2024-03-11", "2024-03-10", "Mar 11, 2024"],
  ])("dayLabel(%s, today %s) is %s", (day, today, text) => expect(dayLabel(day, today)).toBe(text));

  it("estimates the albums that fit in 1 TB with the step of 500", () => {
    expect(albumEstimate(1024 ** 4)).toEqual({ cd: 3000, hiRes: 1000, mp3: 9000 });
    expect(albumEstimate(-1)).toEqual({ cd: 0, hiRes: 0, mp3: 0 });
    expect(albumEstimate(5 * 1024 ** 3).cd).toBe(10);
  });

  it.each([
    ["FLAC 24/96", true, true],
    ["FLAC 16/44.1", true, false],
    ["FLAC 16/88.2", true, true],
    ["FLAC 24/96", false, false],
    ["MP3 320", true, false],
  ])("%s keeping every sample %s is high resolution: %s", (badge, keeps, high) =>
    expect(isHighResolution(badge, keeps)).toBe(high),
  );

  it("keeps a share between 0 and 1, and treats an empty whole as full once used", () => {
    expect([share(5, 10), share(20, 10), share(-1, 10), share(1, 0), share(0, 0)]).toEqual([0.5, 1, 0, 1, 0]);
  });

  it("joins names and matches words without case or accents", () => {
    expect([joinNames([]), joinNames(["A"]), joinNames(["A", "B"]), joinNames(["A", "B", "C"])]).toEqual([
      "",
      "A",
      "A and B",
      "A, B and C",
    ]);
    expect(matchWords("beyonce live", ["Beyoncé", "Live at Wembley"])).toBe(true);
    expect(matchWords("beyonce studio", ["Beyoncé", "Live at Wembley"])).toBe(false);
  });
});
