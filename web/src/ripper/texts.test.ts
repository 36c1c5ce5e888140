import { describe, expect, it } from "vitest";
import { applyProgress, startRun, type RipRun } from "./progress";
import { lastRipLine, lastSpeedText, offsetText, recheckExplanation, resultSentences, statusLine, trackRowText, uploadLine, type StatusInput } from "./texts";
import type { RipProgress, RipReport, RipTrackProgress, TrackOutcome } from "./types";

const secondsOf = () => 100;
const runOf = (...events: RipProgress[]): RipRun => events.reduce((run, event) => applyProgress(run, event, secondsOf, 0), startRun([1, 2, 3]));
const track = (number: number, step: "reading" | "checking" | "rereading" | "saving", fraction: number, slow = false): RipProgress => ({
  type: "track",
  number,
  step,
  fraction,
  slow,
});

const base: StatusInput = { state: "ripping", picked: { count: 0, seconds: 0 }, run: null, stopRequested: false, secondsLeft: null, report: null };
const verified = (matches: number): TrackOutcome => ({ kind: "verified", matches });
const report = (outcomes: TrackOutcome[], folder = "/m/Artist - Album", dr: number | null = null): RipReport => ({
  folder,
  dr,
  tracks: outcomes.map((outcome, i) => ({ number: i + 1, file: `${folder}/0${i + 1} Song.flac`, outcome, bytes: 25_000_000 })),
});

describe("status line", () => {
  it.each([
    ["starting", { state: "starting" }, "", ""],
    ["no drive", { state: "noDrive" }, "No CD drive", ""],
    ["empty", { state: "empty" }, "Insert a CD", ""],
    ["loading", { state: "loading" }, "Reading disc", ""],
    ["error", { state: "error" }, "Problem", ""],
    ["ready", { state: "ready", picked: { count: 9, seconds: 2712 } }, "9 tracks", "45:12"],
    ["stopping wins over the rest", { run: runOf(track(1, "reading", 0.5)), stopRequested: true }, "Stopping", ""],
    ["spinning up", { run: runOf() }, "Spinning up", ""],
    ["checking rips", { run: runOf({ type: "verifying" }) }, "Checking rips", ""],
    ["working between tracks", { run: runOf(track(1, "reading", 1)) }, "Working", ""],
    ["a slow track", { run: runOf(track(2, "reading", 0.3, true)) }, "Track 02 hard to read", ""],
    ["reading, speed and time left", { run: { ...runOf(track(3, "reading", 0.456)), speed: 12.4 }, secondsLeft: 95 }, "Track 03 Reading 46%", "12x 1:35 left"],
    ["checking without a speed yet", { run: runOf(track(1, "reading", 1), track(1, "checking", 0.2)), secondsLeft: null }, "Track 01 Rereading 20%", ""],
    ["fixing shows neither percentage nor speed", { run: { ...runOf(track(1, "reading", 1), track(1, "rereading", 0.7)), speed: 8 }, secondsLeft: 30 }, "Track 01 Fixing", ""],
    ["saving shows the time left alone", { run: { ...runOf(track(1, "reading", 1), track(1, "saving", 1)), speed: 8 }, secondsLeft: 30 }, "Track 01 Saving", "0:30 left"],
    ["done, only problems count", { state: "done", report: report([{ kind: "problems" }, { kind: "unchecked" }, { kind: "problems" }]) }, "Check 2 tracks", ""],
    ["done, unchecked alone is saved", { state: "done", report: report([{ kind: "unchecked" }, verified(2)]) }, "Saved", ""],
    ["done, lossy", { state: "done", report: report([verified(2)], "/m/A - B (MP3)") }, "Perfect read", ""],
    ["done, with DR", { state: "done", report: report([verified(2)], "/m/A - B", 12) }, "Perfect copy", "DR12"],
  ] as [string, Partial<StatusInput>, string, string][])("%s", (_name, input, left, right) => {
    expect(statusLine({ ...base, ...input })).toMatchObject({ left, right });
  });
});

describe("track rows", () => {
  const entry = (change: Partial<RipTrackProgress>): RipTrackProgress => ({ step: "waiting", read: 0, check: 0, fraction: 0, slow: false, ...change });
  it.each([
    [entry({ outcome: verified(7) }), null, "Verified", "Matches 7 other rips"],
    [entry({ outcome: { kind: "readTwice" } }), null, "Read cleanly", "Read twice, the same both times"],
    [entry({ outcome: { kind: "unchecked" } }), null, "Not checked", "The second read was skipped"],
    [entry({ outcome: { kind: "problems" } }), null, "May have problems", undefined],
    [entry({ step: "reading", fraction: 0.3, slow: true }), null, "Hard to read", undefined],
    [entry({}), null, "Waiting", undefined],
    [entry({ step: "reading", fraction: 1 }), [1], "Will read again", undefined],
    [entry({ step: "reading", fraction: 1 }), [], "Read", undefined],
    [entry({ step: "reading", fraction: 0.125 }), null, "Reading 13%", undefined],
    [entry({ step: "checking", fraction: 0.5 }), null, "Reading again to check 50%", undefined],
    [entry({ step: "rereading", fraction: 0.5 }), null, "Re-reading spots that differed", undefined],
    [entry({ step: "saving", fraction: 1 }), null, "Saving", undefined],
  ])("%j with recheck %j reads %s", (progress, recheck, text, hint) => {
    expect(trackRowText(progress, 1, recheck)).toEqual(hint ? { text, hint } : { text });
  });
});

describe("result", () => {
  it.each([
    [
      "some tracks may have problems",
      report([{ kind: "problems" }, { kind: "unchecked" }, verified(3)]),
      "Saved, but 2 tracks may have problems",
      "Some spots never read the same way twice, or a check was skipped. Wipe the disc with a soft cloth, from the middle out, and rip those tracks again. 3 FLAC files, 75 MB.",
    ],
    [
      "all verified, up to the most matches",
      report([verified(1), verified(12)], "/m/A - B", 14),
      "Perfect copy",
      "Every track matches other people's rips of this CD (up to 12 of them). 2 FLAC files, 50 MB. Dynamic range DR14: very open, lots of dynamics. Every CD is 16-bit, 44.1 kHz; DR shows how much the mastering kept quiet and loud apart (DR14 and up is very open, DR7 and below is loud).",
    ],
    [
      "all verified once, lossy",
      report([verified(1)], "/m/A - B (AAC)"),
      "Perfect read",
      "Every track matches other people's rips of this CD. The AAC files are smaller lossy copies of what was read. 1 AAC file, 25 MB.",
    ],
    [
      "some verified, the rest read twice",
      report([verified(4), { kind: "readTwice" }], "/m/A - B", 7),
      "Saved",
      "Every track read cleanly. 1 matched other people's rips; the rest were read twice and came out the same. 2 FLAC files, 50 MB. Dynamic range DR7: loud and compressed. Every CD is 16-bit, 44.1 kHz; DR shows how much the mastering kept quiet and loud apart (DR14 and up is very open, DR7 and below is loud).",
    ],
    [
      "nobody else ripped it",
      report(Array.from({ length: 40 }, () => ({ kind: "readTwice" }) as TrackOutcome)),
      "Saved",
      "Every track was read twice and came out the same. Nobody else has ripped this CD to compare with yet. 40 FLAC files, 1.0 GB.",
    ],
    [
      "others ripped it, but none matched",
      report([{ kind: "readTwice" }], "/m/A - B"),
      "Saved",
      "Every track was read twice and came out the same. None of the 1,022 other rips of this CD matched it. 1 FLAC file, 25 MB.",
      1022,
    ],
  ] as [string, RipReport, string, string, number?][])("%s", (_name, finished, title, body, ctdbRips = 0) => {
    expect(resultSentences(finished, ctdbRips)).toEqual({ title, body });
  });

  it.each([
    [11, "good dynamics"],
    [8, "fairly loud"],
  ])("DR%d is %s", (dr, words) => {
    expect(resultSentences(report([verified(2)], "/m/A", dr), 3).body).toContain(`DR${dr}: ${words}.`);
  });

  it.each([
    [report([{ kind: "unchecked" }]), "1 track may have problems, 1 FLAC file. The CD is out."],
    [report([verified(2), verified(2)], "/m/A - B (MP3)"), "Perfect read, 2 MP3 files. The CD is out."],
    [report([{ kind: "readTwice" }]), "Saved, 1 FLAC file. The CD is out."],
  ])("the last rip's card of %j", (finished, line) => {
    expect(lastRipLine(finished)).toBe(line);
  });

  it.each([
    [{ kind: "idle" }, ""],
    [{ kind: "sending", sent: 1, total: 3 }, "Adding to your Kestle… 33%"],
    [{ kind: "sending", sent: 0, total: 0 }, "Adding to your Kestle… 0%"],
    [{ kind: "done", added: 9, skipped: 0 }, "Added to your Kestle"],
    [{ kind: "done", added: 7, skipped: 2 }, "Added to your Kestle (2 already there)"],
    [{ kind: "failed", message: "You're offline" }, "Couldn't add to your Kestle: You're offline"],
  ] as const)("upload %j", (state, line) => {
    expect(uploadLine(state)).toBe(line);
  });
});

describe("the drive popover and the re-read lines", () => {
  it.each([
    [{ "HL-DT-ST BD-RE": 6 }, "HL-DT-ST BD-RE", "+6 samples, from other rips"],
    [{ "HL-DT-ST BD-RE": -30 }, "HL-DT-ST BD-RE", "-30 samples, from other rips"],
    [{ "HL-DT-ST BD-RE": 0 }, "HL-DT-ST BD-RE", "0 samples, from other rips"],
    [{ other: 6 }, "HL-DT-ST BD-RE", "Found by itself once two CDs agree"],
    [undefined, "D:", "Found by itself once two CDs agree"],
  ] as const)("offset %j for %s", (offsets, name, text) => {
    expect(offsetText(offsets, name)).toBe(text);
  });

  it("says the last speed with one decimal, or that there is none yet", () => {
    expect([lastSpeedText(null), lastSpeedText(0), lastSpeedText(12.345), lastSpeedText(4)]).toEqual(["Not measured yet", "Not measured yet", "12.3x", "4.0x"]);
  });

  it.each([
    [1, true, "1 track couldn't be matched to other people's rips, so it's read again and compared, and any spots that differ are read until they agree."],
    [3, true, "3 tracks couldn't be matched to other people's rips, so they're read again and compared, and any spots that differ are read until they agree."],
    [3, false, "Nobody else has ripped this CD to compare with, so each track is read a second time and compared, and any spots that differ are read until they agree."],
  ] as const)("%i tracks read again, known to others %s", (count, known, text) => {
    expect(recheckExplanation(count, known)).toBe(text);
  });
});
