// Types of the plain-script worklet, for the page's tests and benchmark.
export declare class Limiter {
  constructor(rate: number, channels?: number, threshold?: number);
  lookahead: number;
  enabled: boolean;
  process(frame: Float64Array | number[]): number;
}
export interface Chain {
  gain: number;
  coefs: Float64Array;
  n: number;
  state: Float64Array;
}
export declare function makeChain(gain: number, coefs: ArrayLike<number>): Chain;
export declare function runBlock(chain: Chain, channel: number, input: ArrayLike<number>, output: Float64Array, frames: number): void;
export declare class SonvellaEq {
  constructor(options?: unknown, rateForTests?: number);
  cur: Chain;
  next: Chain | null;
  volume: number;
  limiter: Limiter;
  port?: { postMessage(message: unknown): void; onmessage: ((event: { data: unknown }) => void) | null };
  receive(message: unknown): void;
  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean;
}
