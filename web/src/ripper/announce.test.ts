import { describe, expect, it } from "vitest";
import { ripAnnouncement, type AnnouncementInput } from "./announce";
import { applyProgress, startRun, type RipRun } from "./progress";
import type { RipProgress, RipReport } from "./types";

const secondsOf = () => 100;
const read = (number: number, step: "reading" | "checking" | "saving", fraction: number): RipProgress => ({ type: "track", number, step, fraction, slow: false });
const idle: AnnouncementInput = { state: "ripping", run: null, stopRequested: false, report: null, ripped: false, unmatchedDisc: null, pickedCount: 3, ctdbRips: 0 };
const report: RipReport = {
  folder: "/m/Artist - Album",
  dr: 11,
  tracks: [1, 2, 3].map((number) => ({ number, file: `/m/Artist - Album/0${number} Song.flac`, outcome: { kind: "readTwice" }, bytes: 25_000_000 })),
};

/** What a live region holding the announcement says over a run of events: each change of its text. */
function heard(events: RipProgress[]): string[] {
  let run: RipRun = startRun([1, 2, 3]);
  const said: string[] = [ripAnnouncement({ ...idle, run })];
  events.forEach((event, at) => {
    run = applyProgress(run, event, secondsOf, at * 100);
    const text = ripAnnouncement({ ...idle, run });
    if (text !== said[said.length - 1]) said.push(text);
  });
  return said;
}

describe("the ripper's announcements", () => {
  it("say each step of a rip once, whatever the percentages in between", () => {
    const percents = (number: number, step: "reading" | "checking") => Array.from({ length: 101 }, (_, i) => read(number, step, i / 100));
    const said = heard([
      { type: "spinningUp" },
      ...percents(1, "reading"),
      ...percents(1, "checking"),
      read(1, "saving", 1),
      { type: "trackDone", track: { number: 1, file: "01.flac", outcome: { kind: "readTwice" }, bytes: 1 } },
      ...percents(2, "reading"),
      read(2, "saving", 1),
      { type: "trackDone", track: { number: 2, file: "02.flac", outcome: { kind: "readTwice" }, bytes: 1 } },
      { type: "verifying" },
    ]);
    expect(said).toEqual([
      "Spinning up the disc.",
      "Track 01, reading.",
      "Track 01, reading again to check.",
      "Track 01, saving.",
      "Track 02, reading.",
      "Track 02, saving.",
      "Checking the rips.",
    ]);
    expect(said.join(" ")).not.toMatch(/%/);
  });

  it("tell the outcome in sentences, and keep the summary when the CD comes out", () => {
    const done = ripAnnouncement({ ...idle, state: "done", report });
    expect(done).toMatch(/^Saved\. Every track was read twice and came out the same\./);
    expect(done).toContain("Dynamic range DR11");
    expect(done).not.toMatch(/SavedDR/);
    expect(ripAnnouncement({ ...idle, state: "empty", report, ripped: true })).toBe(
      "Saved, 3 FLAC files. The CD is out. Insert the next CD.",
    );
    expect(ripAnnouncement({ ...idle, state: "empty" })).toBe("Insert a CD.");
  });

  it("say why an album wasn't looked up", () => {
    expect(ripAnnouncement({ ...idle, state: "ready", unmatchedDisc: { online: false } })).toBe(
      "MusicBrainz didn't answer, so the album couldn't be looked up. Try again, or type the names below. 3 tracks picked.",
    );
    expect(ripAnnouncement({ ...idle, state: "ready", unmatchedDisc: { online: true } })).toMatch(/^This CD isn't in MusicBrainz yet\./);
    expect(ripAnnouncement({ ...idle, state: "ready", pickedCount: 1 })).toBe("1 track picked.");
  });
});
