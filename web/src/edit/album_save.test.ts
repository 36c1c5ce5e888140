import { describe, expect, it } from "vitest";
import { ApiError } from "../api/client";
import { mergePlan, planBody, saveAlbum, saveChanges, type TrackStatus } from "./album_save";
import { ALBUM_TAG_KEYS, albumForm, type AlbumDetail } from "./tag_fields";

const detail = (): AlbumDetail => ({
  album: { id: "a1", name: "Old", artist: "Band", year: 2001, genre: null },
  tracks: ["One", "Two", "Three"].map((title, i) => ({ id: `t${i + 1}`, title, artist: "Band", trackNo: i + 1, discNo: 1, duration: 100.4, extra: { label: "L" } })),
});

function fakeClient(failTrack?: string) {
  const calls: string[] = [];
  return {
    calls,
    client: {
      applyMatch: async (id: string, release: string) => {
        calls.push(`match ${id} ${release}`);
        const next = detail();
        next.album = { ...next.album, id: "a2", name: "Released" };
        next.tracks = next.tracks.map((track) => ({ ...track, title: `R ${track.title}` }));
        return { album: next, match: {} };
      },
      editAlbum: async (id: string, body: object) => {
        calls.push(`album ${id} ${JSON.stringify(body)}`);
        return detail();
      },
      editTrack: async (id: string, body: object) => {
        calls.push(`track ${id} ${JSON.stringify(body)}`);
        if (id === failTrack) throw new ApiError("The disk is full", 500);
        return { id, ...body };
      },
    },
  };
}

function run(form = albumForm(detail()), release: { releaseMbid: string; title: string } | null = null, failTrack?: string) {
  const { client, calls } = fakeClient(failTrack);
  const marks: Record<string, TrackStatus> = {};
  const statuses: string[] = [];
  const outcome = saveAlbum(detail(), form, {}, ALBUM_TAG_KEYS, release, {
    status: (text) => statuses.push(text),
    mark: (ids, status) => ids.forEach((id) => (marks[id] = status)),
    detail: () => {},
  }, client as never);
  return { outcome, calls, marks, statuses };
}

describe("saving the album editor", () => {
  it("a release and one changed title send the match, then that one title with the new ids", async () => {
    const form = mergePlan(albumForm(detail()), { name: "Released", tracks: detail().tracks.map((t) => ({ id: t.id, title: `R ${t.title}` })) }, {
      releaseMbid: "discogs:42",
      title: "Released",
    });
    form.tracks[1].title = "My own";
    const { outcome, calls, statuses } = run(form, { releaseMbid: "discogs:42", title: "Released" });
    expect((await outcome).ok).toBe(true);
    expect(calls).toEqual(["match a1 discogs:42", 'track t2 {"title":"My own"}']);
    expect(statuses[0]).toBe("Adding Released from Discogs to 3 files");
  });

  it("a second failing track edit keeps the first saved and says so", async () => {
    const form = albumForm(detail());
    form.tracks[0].title = "First";
    form.tracks[1].title = "Second";
    const { outcome, marks, statuses } = run(form, null, "t2");
    const result = await outcome;
    expect(result).toMatchObject({ ok: false, error: "The disk is full 1 file saved before this." });
    expect(marks).toEqual({ t1: "done", t2: "failed" });
    expect(statuses).toEqual(["Saving 1 of 2: First", "Saving 2 of 2: Second"]);
  });

  it("album tags rewrite every file; the plan body keeps sorted keys and whole seconds", () => {
    const changes = saveChanges(detail(), albumForm(detail()), { label: "New label" }, ALBUM_TAG_KEYS, false);
    expect(changes.album).toEqual({ tags: { label: "New label" } });
    expect(changes.files).toBe(3);
    const body = planBody(detail(), albumForm(detail()), "mb-1");
    expect(Object.keys(body)).toEqual([...Object.keys(body)].sort());
    expect(body.tracks[0]).toEqual({ discNo: 1, duration: 100, id: "t1", title: "One", trackNo: 1 });
  });

  it("a plan keeps a genre the form already has", () => {
    const form = { ...albumForm(detail()), genre: "Jazz" };
    expect(mergePlan(form, { genre: "Rock", year: 1999 }, { releaseMbid: "x", title: "T" })).toMatchObject({ genre: "Jazz", year: "1999", name: "T" });
  });
});
