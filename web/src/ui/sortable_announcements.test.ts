import type { Active, Over } from "@dnd-kit/core";
import { describe, expect, it } from "vitest";
import { sortableAnnouncements } from "./sortable_announcements";

// The same song twice: the rows' keys tell them apart, their names don't.
const ids = ["trk1#1", "trk2#1", "trk1#2"];
const titles = ["Pier", "Tide", "Pier"];
const said = sortableAnnouncements(ids, (index) => titles[index]);
const row = (id: string) => ({ id }) as unknown as Active & Over;

describe("sortable announcements", () => {
  it.each([
    ["a pick-up", said.onDragStart({ active: row("trk1#2") }), "Picked up “Pier”, at position 3 of 3."],
    ["a move over a row", said.onDragOver({ active: row("trk1#2"), over: row("trk1#1") }), "“Pier” goes to position 1 of 3."],
    ["a move off the list", said.onDragOver({ active: row("trk2#1"), over: null }), "“Tide” is no longer over the list."],
    ["a drop on another row", said.onDragEnd({ active: row("trk1#2"), over: row("trk2#1") }), "Moved “Pier” to position 2 of 3."],
    ["a drop on itself", said.onDragEnd({ active: row("trk2#1"), over: row("trk2#1") }), "Dropped “Tide”. It stays at position 2 of 3."],
    ["a cancel", said.onDragCancel({ active: row("trk1#1"), over: null }), "Moving “Pier” was cancelled. It stays at position 1 of 3."],
  ])("names the song and its place on %s, never a key", (_, text, expected) => {
    expect(text).toBe(expected);
    expect(text).not.toMatch(/trk|#/);
  });
});
