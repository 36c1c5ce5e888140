import { describe, expect, it } from "vitest";
import { checkServerAddress, isLocalHttps } from "./address";

describe("server address check", () => {
  it.each([
    ["navidrome.local", false, "http://navidrome.local"],
    ["192.168.1.20:4533", false, "http://192.168.1.20:4533"],
    ["music.example.com:443/rest/", false, "https://music.example.com"],
    ["  HTTPS://Music.Example.com/Subsonic/REST//  ", false, "https://music.example.com/Subsonic"],
    ["https://nas:8443/", false, "https://nas:8443"],
    ["http://10.0.0.2:80/jellyfin", false, "http://10.0.0.2/jellyfin"],
    ["http://music.example.com", true, "http://music.example.com"],
    ["https://100.64.3.4", false, "https://100.64.3.4"],
  ])("accepts %j (plain http allowed: %s) as %s", (typed, allowHttp, url) => {
    expect(checkServerAddress(typed, allowHttp)).toEqual({ ok: true, url });
  });

  it.each([
    ["   ", "Enter a server address."],
    ["10.0.0.300", "That address does not look right."],
    ["http://music.example.com", "Use https:// for a server outside your home network."],
    ["ftp://music.example.com", "Use an https:// or http:// address."],
    ["https://bad_host.example.com", "That address does not look right."],
    ["https://-lead.example.com", "That address does not look right."],
    ["https://example.com:99999", "That address does not look right."],
    ["https://example.com:0", "That address does not look right."],
    ["https://user@example.com", "That address does not look right."],
    ["https://example.com?x=1", "That address does not look right."],
  ])("refuses %j with %j", (typed, error) => {
    expect(checkServerAddress(typed, false)).toEqual({ ok: false, error });
  });

  it("knows which https addresses are at home", () => {
    expect(isLocalHttps("https://192.168.0.5:8096")).toBe(true);
    expect(isLocalHttps("https://172.32.0.1")).toBe(false);
    expect(isLocalHttps("http://nas.local")).toBe(false);
    expect(isLocalHttps("https://nas")).toBe(true);
  });
});
