// The card bridge over the program's origin as the page drives it, for the tests that write cards.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { enterOrigin } from "./origin_client.mjs";
import { requestProgram } from "./program.mjs";

export const MiB = 1 << 20;

// Enters a started program and answers call(name, args | Buffer, headers) -> { answer } or { error }.
export async function bridge(running) {
  const entered = await enterOrigin(running);
  // The session cookie from curl's jar (HttpOnly ones carry a "#HttpOnly_" prefix).
  const cookie = readFileSync(entered.jar, "utf8")
    .split("\n")
    .filter((line) => line.split("\t").length === 7)
    .map((line) => line.split("\t"))
    .map((fields) => `${fields[5]}=${fields[6]}`)
    .join("; ");
  async function call(name, args = {}, headers = {}) {
    const bytes = Buffer.isBuffer(args);
    const reply = await requestProgram(running, `/__ipc/${name}`, {
      method: "POST",
      headers: {
        Cookie: cookie,
        "X-Sonvella-Invoke-Key": entered.key,
        "Content-Type": bytes ? "application/octet-stream" : "application/json",
        ...headers,
      },
      body: bytes ? args : JSON.stringify(args),
    });
    const body = reply.body.toString("utf8");
    return reply.status === 200 ? { answer: JSON.parse(body) } : { error: JSON.parse(body) };
  }
  return { ...entered, call };
}

// Writes `bytes` to rel through open, 1 MiB chunks and close; answers the write id.
export async function writeFile(card, root, rel, bytes, { close = true } = {}) {
  const { answer: id } = await card.call("fs_write_open", { root, rel });
  assert.equal(typeof id, "number");
  for (let at = 0; at < bytes.length; at += MiB) {
    const chunk = await card.call("fs_write_chunk", bytes.subarray(at, at + MiB), { "x-write-id": String(id) });
    assert.deepEqual(chunk, { answer: null });
  }
  if (close) assert.deepEqual(await card.call("fs_write_close", { id }), { answer: null });
  return id;
}

// A pattern of `size` bytes that differs with `seed`.
export function pattern(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4) bytes.writeUInt32LE((i * 2654435761 + seed) >>> 0, i);
  return bytes;
}
