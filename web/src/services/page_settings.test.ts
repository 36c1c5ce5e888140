import { describe, expect, it } from "vitest";
import { createPageSettings, readRecord, type Changes } from "./page_settings";

// A store over scripted sends and a hand-driven clock.
function harness(initial: Record<string, string> = {}) {
  const sent: Changes[] = [];
  const answers: { resolve: () => void; reject: () => void }[] = [];
  const timers = new Map<number, () => void>();
  let next = 1;
  const store = createPageSettings({
    initial,
    send: (changes) => {
      sent.push(changes);
      return new Promise<void>((resolve, reject) => answers.push({ resolve, reject }));
    },
    setTimeout: (run) => (timers.set(next, run), next++),
    clearTimeout: (timer) => timers.delete(timer as number),
  });
  const tick = () => {
    const due = [...timers.values()];
    timers.clear();
    due.forEach((run) => run());
  };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { store, sent, answers, tick, settle, timers };
}

describe("the page's lasting settings", () => {
  it("answers from memory at once and sends only the keys changed, gathered into one batch", async () => {
    const { store, sent, answers, tick, settle } = harness({ "sonvella.theme": "dark", "sonvella.volume": "0.5" });
    expect(store.get("sonvella.theme")).toBe("dark");
    for (const volume of ["0.4", "0.3", "0.2"]) store.set("sonvella.volume", volume);
    store.remove("sonvella.theme");
    store.remove("sonvella.never"); // nothing to forget: nothing to send
    expect(store.get("sonvella.volume")).toBe("0.2");
    expect(store.get("sonvella.theme")).toBeNull();
    expect(sent).toEqual([]);
    tick();
    expect(sent).toEqual([{ "sonvella.volume": "0.2", "sonvella.theme": null }]);
    answers[0].resolve();
    await settle();
    expect(store.unsent()).toEqual({});
  });

  it("sends one batch at a time, and a batch that failed goes again later with the newer changes", async () => {
    const { store, sent, answers, tick, settle } = harness();
    store.set("sonvella.a", "1");
    store.set("sonvella.b", "1");
    const first = store.flush();
    store.set("sonvella.a", "2");
    await settle();
    expect(sent).toHaveLength(1);
    answers[0].reject();
    await first;
    expect(store.unsent()).toEqual({ "sonvella.a": "2", "sonvella.b": "1" });
    tick();
    expect(sent[1]).toEqual({ "sonvella.a": "2", "sonvella.b": "1" });
    answers[1].resolve();
    await settle();
    expect(store.unsent()).toEqual({});
  });

  it("takes another page's changes except over its own unsent ones, and tells its followers", () => {
    const { store } = harness({ "sonvella.queue": "old", "sonvella.eq.on": "on" });
    const heard: string[] = [];
    store.subscribe((key) => heard.push(key));
    store.set("sonvella.volume", "0.9");
    heard.length = 0;
    store.applyFromElsewhere({ "sonvella.queue": "new", "sonvella.volume": "0.1", "sonvella.eq.on": null });
    expect(store.get("sonvella.queue")).toBe("new");
    expect(store.get("sonvella.volume")).toBe("0.9");
    expect(store.get("sonvella.eq.on")).toBeNull();
    expect(heard).toEqual(["sonvella.queue", "sonvella.eq.on"]);

    // The whole record asked again keeps what this page hasn't sent yet.
    store.replaceAll({ "sonvella.theme": "light", "sonvella.volume": "0.3" });
    expect(Object.fromEntries(store.entries())).toEqual({ "sonvella.theme": "light", "sonvella.volume": "0.9" });
  });

  it.each([
    ["", {}],
    ["{not json", {}],
    ["[1,2]", {}],
    ["null", {}],
    ['{"sonvella.a":"x","sonvella.b":3,"sonvella.c":null}', { "sonvella.a": "x" }],
  ])("reads the entry page's record %j as %j", (text, record) => {
    expect(readRecord(text)).toEqual(record);
  });
});
