import { describe, expect, it } from "vitest";
import { applyProgress, currentTrack, measureSpeed, overallProgress, speedText, startRun, type RipRun } from "./progress";
import type { RipProgress } from "./types";

// Three tracks of 100 s: 7500 sectors each.
const secondsOf = () => 100;
const read = (number: number, fraction: number, slow = false): RipProgress => ({ type: "track", number, step: "reading", fraction, slow });

/** Applies events at the given times (ms). */
function play(run: RipRun, events: [number, RipProgress][]): RipRun {
  return events.reduce((acc, [at, event]) => applyProgress(acc, event, secondsOf, at), run);
}

describe("read speed", () => {
  it("is measured only once the window spans more than 2.5 s", () => {
    // 7500 sectors in 3 s at 75 sectors per second of audio is 33.3x.
    expect(play(startRun([1]), [[0, read(1, 0)], [2500, read(1, 0.5)]]).speed).toBeNull();
    expect(play(startRun([1]), [[0, read(1, 0)], [3000, read(1, 1)]]).speed).toBeCloseTo(33.33, 2);
  });

  it("forgets samples older than 8 s but always keeps two", () => {
    let kept = measureSpeed([], { at: 0, sectors: 0 }).samples;
    kept = measureSpeed(kept, { at: 1000, sectors: 750 }).samples;
    const late = measureSpeed(kept, { at: 20_000, sectors: 1500 });
    expect(late.samples.map((s) => s.at)).toEqual([1000, 20_000]);
    expect(late.speed).toBeCloseTo(750 / 19 / 75, 6);
    // A fast start followed by a slow stretch: the speed follows the last 8 s only.
    const run = play(startRun([1]), [
      [0, read(1, 0)],
      [1000, read(1, 0.5)],
      [10_000, read(1, 0.52)],
      [12_000, read(1, 0.54)],
    ]);
    expect(run.samples.map((s) => s.at)).toEqual([10_000, 12_000]);
    // The last speed measured (from 1 s to 10 s) stands until the window spans 2.5 s again.
    expect(run.speed).toBeCloseTo((0.02 * 7500) / 9 / 75, 6);
  });

  it("leaves slow reads, saving and fixing out of the samples", () => {
    const run = play(startRun([1]), [
      [0, read(1, 0.1)],
      [4000, read(1, 0.2, true)],
      [5000, { type: "track", number: 1, step: "rereading", fraction: 0.5, slow: false }],
    ]);
    expect(run.samples).toHaveLength(1);
    expect(run.speed).toBeNull();
  });

  it("counts the second read of a checking track", () => {
    const run = play(startRun([1]), [
      [0, { type: "track", number: 1, step: "checking", fraction: 0, slow: false }],
      [3000, { type: "track", number: 1, step: "checking", fraction: 0.4, slow: false }],
    ]);
    expect(run.tracks.get(1)).toMatchObject({ read: 0, check: 0.4 });
    expect(run.speed).toBeCloseTo(3000 / 3 / 75, 6);
  });

  it.each([
    [33.33, "33x"],
    [10, "10x"],
    [9.96, "10.0x"],
    [4.54, "4.5x"],
  ])("%d reads %s", (speed, text) => expect(speedText(speed)).toBe(text));
});

describe("progress", () => {
  const firstReadDone = (run: RipRun) => play(run, [[0, read(1, 1)], [0, read(2, 1)], [0, read(3, 0.5)]]);

  it.each([
    // 2.5 of 3 first reads; a disc others ripped counts each track once before the plan...
    ["known disc, before the plan", true, undefined, 2.5 / 3],
    // ...an unknown one counts each twice.
    ["unknown disc, before the plan", false, undefined, 2.5 / 6],
    ["after a plan that rereads track 2", false, [2], 2.5 / 4],
    ["after an empty plan", false, [], 2.5 / 3],
  ])("%s", (_name, known, recheck, share) => {
    let run = firstReadDone(startRun([1, 2, 3]));
    if (recheck) run = applyProgress(run, { type: "plan", recheck }, secondsOf, 0);
    expect(overallProgress(run, secondsOf, known).done).toBeCloseTo(share, 6);
  });

  it("counts a done track's second read as finished", () => {
    let run = play(startRun([1]), [[0, read(1, 1)], [0, { type: "plan", recheck: [1] }]]);
    expect(overallProgress(run, secondsOf, false).done).toBeCloseTo(0.5, 6);
    run = applyProgress(run, { type: "trackDone", track: { number: 1, file: "01.flac", bytes: 1, outcome: { kind: "readTwice" } } }, secondsOf, 0);
    expect(overallProgress(run, secondsOf, false).done).toBe(1);
    expect(run.tracks.get(1)).toMatchObject({ step: "saving", fraction: 1 });
  });

  it("neither the speed goes below zero nor the bar back across a track's second read", () => {
    // An unknown disc: each track read, then read again to check, its differing spots fixed, saved.
    const step = (number: number, step: "reading" | "checking" | "rereading", fraction: number): RipProgress =>
      ({ type: "track", number, step, fraction, slow: false });
    const done = (number: number): RipProgress =>
      ({ type: "trackDone", track: { number, file: `0${number}.flac`, bytes: 1, outcome: { kind: "readTwice" } } });
    const events: RipProgress[] = [
      ...[0, 0.5, 1].map((f) => step(1, "reading", f)),
      { type: "plan", recheck: [1, 2] },
      ...[0, 0.5, 0.97].map((f) => step(1, "checking", f)),
      step(1, "rereading", 0.02),
      step(2, "reading", 0),
      step(1, "rereading", 0.5),
      done(1),
      ...[0.3, 0.6, 1].map((f) => step(2, "reading", f)),
      ...[0.2, 0.9].map((f) => step(2, "checking", f)),
      done(2),
    ];
    let run = startRun([1, 2]);
    let before = 0;
    events.forEach((event, i) => {
      run = applyProgress(run, event, secondsOf, i * 3000);
      expect(run.speed ?? 0, `the speed after event ${i}`).toBeGreaterThanOrEqual(0);
      const share = overallProgress(run, secondsOf, false).done;
      expect(share, `the bar after event ${i}`).toBeGreaterThanOrEqual(before);
      before = share;
    });
    expect(before).toBe(1);
  });

  it("is 0 with nothing to rip", () => {
    expect(overallProgress(startRun([]), secondsOf, true).done).toBe(0);
  });

  it.each([
    [null, null],
    [0.3, null],
    [0.31, 7500 / (0.31 * 75)],
    [10, 7500 / 750],
  ])("at speed %s the time left is %s", (speed, left) => {
    const run = { ...startRun([1]), speed };
    const answer = overallProgress(run, secondsOf, true).secondsLeft;
    if (left === null) expect(answer).toBeNull();
    else expect(answer).toBeCloseTo(left, 6);
  });

  it("moves from spinning to reading with the first read, and to after with the plan", () => {
    let run = startRun([1]);
    run = applyProgress(run, { type: "verifying" }, secondsOf, 0);
    expect(applyProgress(run, read(1, 0.1), secondsOf, 0).phase).toBe("verifying");
    run = applyProgress(startRun([1]), read(1, 0.1), secondsOf, 0);
    expect(run.phase).toBe("reading");
    expect(applyProgress(run, { type: "plan", recheck: [] }, secondsOf, 0).phase).toBe("after");
  });
});

describe("current track", () => {
  it.each([
    ["nothing started", [], null],
    ["the track being read", [read(1, 0.4)], 1],
    ["a finished first read is passed over", [read(1, 1)], null],
    ["the last busy track wins", [read(1, 1), { type: "track", number: 1, step: "checking", fraction: 0.2, slow: false }, read(2, 0.3)], 2],
    [
      "a done track is passed over",
      [read(1, 1), read(2, 0.5), { type: "trackDone", track: { number: 2, file: "", bytes: 0, outcome: { kind: "verified", matches: 3 } } }],
      null,
    ],
  ] as [string, RipProgress[], number | null][])("%s", (_name, events, number) => {
    const run = events.reduce((acc, event) => applyProgress(acc, event, secondsOf, 0), startRun([1, 2, 3]));
    expect(currentTrack(run)).toBe(number);
  });
});
