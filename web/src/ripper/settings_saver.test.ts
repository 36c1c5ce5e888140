import { describe, expect, it } from "vitest";
import { settingsSaver } from "./settings_saver";

/** A save whose answers the test releases one by one. */
function slowSave() {
  const sent: string[] = [];
  const answers: { ok: () => void; fail: () => void }[] = [];
  const save = (settings: string) =>
    new Promise<void>((resolve, reject) => {
      sent.push(settings);
      answers.push({ ok: resolve, fail: () => reject(new Error("disk full")) });
    });
  const settle = async (how: "ok" | "fail" = "ok") => {
    answers.shift()![how]();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { save, sent, settle };
}

describe("saving the ripper's settings", () => {
  it("keeps one save in flight and sends only the newest waiting record after it", async () => {
    const { save, sent, settle } = slowSave();
    const saveSettings = settingsSaver(save);
    saveSettings("format mp3");
    saveSettings("quality v0");
    saveSettings("format mp3, quality v0");
    expect(sent).toEqual(["format mp3"]);
    await settle();
    expect(sent).toEqual(["format mp3", "format mp3, quality v0"]);
    await settle();
    saveSettings("eject on");
    expect(sent.at(-1)).toBe("eject on");
  });

  it("sends the waiting record after a failed save", async () => {
    const { save, sent, settle } = slowSave();
    const saveSettings = settingsSaver(save);
    saveSettings("a");
    saveSettings("b");
    await settle("fail");
    expect(sent).toEqual(["a", "b"]);
  });
});
