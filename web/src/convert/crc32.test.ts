import { describe, expect, it } from "vitest";
import { Crc32 } from "./crc32";

const text = (value: string) => new TextEncoder().encode(value);

describe("Crc32", () => {
  it.each([
    ["nothing", new Uint8Array(0), 0x00000000],
    ["a", text("a"), 0xe8b7be43],
    ["123456789", text("123456789"), 0xcbf43926],
    ["the quick brown fox", text("The quick brown fox jumps over the lazy dog"), 0x414fa339],
    ["1000 bytes", new Uint8Array(1000).map((_, i) => (i * 7) & 0xff), 0x114ad5ff],
  ])("of %s is the zip format's, whole or in uneven chunks", (_name, bytes, expected) => {
    const whole = new Crc32();
    whole.update(bytes);
    expect(whole.value).toBe(expected);
    // Chunks of 11 bytes end inside the eight-byte steps and leave tails.
    const chunked = new Crc32();
    for (let at = 0; at < bytes.length; at += 11) chunked.update(bytes.subarray(at, at + 11));
    expect(chunked.value).toBe(expected);
  });
});
