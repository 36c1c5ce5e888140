import { describe, expect, it } from "vitest";
import { createWheel, dialTakesWheel, eraColumns, lastPlayedText, listenedText, peakHour, rangeText, readPeriod, shortHistory } from "./listening";

describe("listening figures", () => {
  it.each([
    [null, "--"],
    [12.4, "12S"],
    [90, "2M"],
    [45 * 3600 + 5 * 60, "45H 05M"],
    [150 * 3600, "150H"],
    [1250 * 3600 + 59, "1,250H"],
  ])("%s seconds read %s", (seconds, text) => {
    expect(listenedText(seconds)).toBe(text);
  });

  it("keeps a known stored period and opens anything else on the last 30 days", () => {
    expect(readPeriod("year")).toBe("year");
    expect(readPeriod("decade")).toBe("month");
    expect(readPeriod(null)).toBe("month");
  });

  it("steps the dial once per 40 units of wheel, at most once in 140 ms", () => {
    let now = 1000;
    const wheel = createWheel(() => now);
    expect(wheel(0, 3, true)).toBe(1); // one notch of 3 lines is 48 units
    now += 50;
    expect(wheel(0, 3, true)).toBe(0); // a second notch within 140 ms
    now += 200;
    expect(wheel(0, 20, false)).toBe(0);
    expect(wheel(0, -70, false)).toBe(-1); // the sum runs both ways
    now += 200;
    expect(wheel(-60, 10, false)).toBe(-1); // the larger horizontal delta counts
  });

  it.each([
    ["month", 0, 48, true],
    ["month", 0, -48, true],
    ["week", 0, 48, true],
    ["all", 0, -48, true],
    ["all", 0, 48, false], // past the last period the page scrolls
    ["week", 0, -48, false], // and past the first
    ["week", 30, -10, true], // the larger horizontal delta decides the way
    ["all", 0, 0, false],
  ] as const)("on %s a wheel of (%s, %s) is kept from the page: %s", (period, deltaX, deltaY, taken) => {
    expect(dialTakesWheel(period, deltaX, deltaY)).toBe(taken);
  });

  it("gives the era a column for every decade from the first to the last, a skipped one empty", () => {
    expect(eraColumns([{ decade: 1990, seconds: 50 }, { decade: 1970, seconds: 20 }])).toEqual([
      { decade: 1970, seconds: 20 },
      { decade: 1980, seconds: 0 },
      { decade: 1990, seconds: 50 },
    ]);
    expect(eraColumns([])).toEqual([]);
  });

  it("shows a short all-time history from its first played month, never fewer than six", () => {
    const months = Array.from({ length: 12 }, (_, i) => ({
      start: `2026-${String(i + 1).padStart(2, "0")}-01`,
      seconds: i >= 9 ? 600 : 0,
      plays: i >= 9 ? 3 : 0,
    }));
    const late = shortHistory(months);
    expect(late.shown.map((b) => b.start.slice(5, 7))).toEqual(["07", "08", "09", "10", "11", "12"]);
    expect(rangeText(late.range, "month")).toBe("Oct '26–Dec '26");
    months[2] = { ...months[2], plays: 1, seconds: 60 };
    expect(shortHistory(months).shown[0].start).toBe("2026-03-01");
  });

  it("names the range by the period's unit, one date when both ends agree", () => {
    const days = [{ start: "2026-03-01", seconds: 1, plays: 1 }, { start: "2026-03-07", seconds: 1, plays: 1 }];
    expect(rangeText(days, "day")).toBe("Mar 1–Mar 7");
    expect(rangeText(days, "year")).toBe("2026");
    expect(rangeText([], "day")).toBe("");
  });

  it.each([
    [22, "10PM", "Night owl"],
    [2, "2AM", "Night owl"],
    [3, "3AM", "Early riser"],
    [0, "12AM", "Night owl"],
    [11, "11AM", "Morning"],
    [12, "12PM", "Afternoon"],
    [18, "6PM", "Evening"],
  ])("a peak at %i reads %s, %s", (hour, label, note) => {
    const hours = Array(24).fill(1);
    hours[hour] = 100;
    expect(peakHour(hours)).toEqual({ hour, label, note });
  });

  it("says when a track was last played by calendar days", () => {
    const today = new Date(2026, 5, 20, 9);
    expect(lastPlayedText(new Date(2026, 5, 20, 1).toISOString(), today)).toBe("TODAY");
    expect(lastPlayedText(new Date(2026, 5, 19, 23).toISOString(), today)).toBe("1D AGO");
    expect(lastPlayedText(new Date(2026, 5, 7).toISOString(), today)).toBe("13D AGO");
    expect(lastPlayedText(new Date(2026, 4, 1).toISOString(), today)).toBe("7W AGO");
  });
});
