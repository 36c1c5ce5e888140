// Property runs for the page's readers of outside bytes (files on a card, names in a zip, text a
// person pastes): a seeded generator, so a failure repeats, and the check that a reader ends in a
// value or in one of the errors it promises, and in bounded time.
import fc from "fast-check";

/** The seed of every property run: a failing case prints its path and is found again with it. */
export const PROPERTY_SEED = 43;
export const PROPERTY_RUNS = 200;
/** A property's test may take this long: generating values is slow on a busy machine. */
export const PROPERTY_TIMEOUT_MS = 120_000;

/** The most processor time a reader may take with one input before it counts as hanging. */
const HANG_MS = 1000;

// The test runner's Node process, which the page's own types don't know.
declare const process: { cpuUsage(): { user: number; system: number } };

// Processor time, not the clock: a busy machine stretches the clock by seconds, while a reader that
// really hangs (a regular expression backtracking, say) burns processor time all along.
const processorMs = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};

/**
 * Text made of the format's own pieces mixed with any characters, up to a few thousand
 * characters: what finds the slow paths of regular expressions and the edges of a grammar.
 */
export function textOf(pieces: string[], maxLength = 400): fc.Arbitrary<string> {
  return fc
    .array(fc.oneof(fc.constantFrom(...pieces), fc.string({ unit: "binary", maxLength: 8 })), { maxLength })
    .map((parts) => parts.join(""));
}

/**
 * Calls `read`; answers its value, or null when it threw an error that `expected` accepts. Any
 * other throw, or a call that takes more than a second of processor time, fails the run.
 */
export function readsOrRefuses<T>(read: () => T, expected: (error: unknown) => boolean = () => false): T | null {
  const started = processorMs();
  try {
    return read();
  } catch (error) {
    if (!expected(error)) throw error;
    return null;
  } finally {
    // A plain throw: the run calls this hundreds of times, and each expect() costs the runner.
    const took = processorMs() - started;
    if (took >= HANG_MS) throw new Error(`the reader took ${Math.round(took)} ms of processor time with one input`);
  }
}

/** Runs a property with the fixed seed. */
export function checkProperty<T>(input: fc.Arbitrary<T>, property: (value: T) => void, runs = PROPERTY_RUNS) {
  fc.assert(fc.property(input, property), { seed: PROPERTY_SEED, numRuns: runs });
}
