import { describe, expect, it } from "vitest";
import type { AuthStatus, User } from "../api/types";
import { handleHint } from "./onboarding/AddressStep";
import { capacityLine } from "./onboarding/AlbumStep";
import { computeFlow, handleFromText, isPublicPath, mustConfirm, safeNext, tokenFromFragment } from "./flow";

const user = (fields: Partial<User> = {}): User => ({
  id: "u1",
  email: "ana@example.com",
  username: "ana",
  handle: "ana",
  isAdmin: false,
  quotaBytes: 0,
  usedBytes: 0,
  createdVia: "signup",
  createdAt: new Date(1_000_000).toISOString(),
  kestle: true,
  emailConfirmed: false,
  ...fields,
});
const status = (fields: Partial<AuthStatus> = {}) => ({ confirmsEmail: true, addressDomain: "sonvella.me", ...fields }) as AuthStatus;

describe("sign-in rules", () => {
  it.each([
    ["/library?type=albums", "/library?type=albums"],
    ["/albums/abc-1", "/albums/abc-1"],
    ["//elsewhere.example", null],
    ["https://elsewhere.example/x", null],
    ["/a?b=<script>", null],
    ["/a b", null],
    ["", null],
  ])("accepts next=%j as %j", (value, accepted) => expect(safeNext(value)).toBe(accepted));

  it.each([
    ["#token=abcdefghijklmnop", "abcdefghijklmnop"],
    ["#token=%20abcdefghijklmnop_-12%20", "abcdefghijklmnop_-12"],
    ["#token=short", null],
    ["#token=abcdefghijklmnop!", null],
    ["", null],
  ])("reads the link token of %j as %j", (hash, token) => expect(tokenFromFragment(hash)).toBe(token));

  it("turns typing into a handle; a trailing hyphen blocks the availability check", () => {
    expect(handleFromText("Ana María!")).toBe("ana-mari-a-");
    expect(handleFromText("--Hello   World--")).toBe("hello-world-");
    expect(handleFromText("x".repeat(50))).toHaveLength(40);
    expect(handleHint("ana-mari-a-", "ana", "sonvella.me", null)).toBe("It can’t end with a hyphen.");
    expect(handleHint("ana", "ana", "sonvella.me", null)).toBe("Filled in from your email. ana.sonvella.me is yours.");
    expect(handleHint("anna", "ana", "sonvella.me", { handle: "ann", state: "available" })).toBe("Checking…");
    expect(handleHint("anna", "ana", "sonvella.me", { handle: "anna", state: "taken" })).toBe("anna.sonvella.me is taken.");
  });

  it("computes the onboarding of an existing user", () => {
    expect(computeFlow(status(), user()).steps).toEqual(["account", "confirm", "address", "album"]);
    expect(computeFlow(status({ addressDomain: null }), user({ createdVia: "household" }))).toEqual({
      steps: ["account", "album"],
      household: true,
    });
  });

  it("asks a day-old e-mail sign-up to confirm, and nobody else", () => {
    const now = 1_000_000 + 3_600_000;
    expect(mustConfirm(user(), status(), now)).toBe(true);
    expect(mustConfirm(user({ emailConfirmed: true }), status(), now)).toBe(false);
    expect(mustConfirm(user(), status({ confirmsEmail: false }), now)).toBe(false);
    expect(mustConfirm(user(), status(), 1_000_000 + 86_400_000)).toBe(false);
  });

  it("knows the public paths", () => {
    expect(["/search", "/discover/album/x", "/discover/artist/y/", "/discover/album/x/y", "/discover"].map(isPublicPath)).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
  });

  it("words how much music a new account holds", () => {
    expect(capacityLine(100 * 1024 ** 3)).toBe("100 GB holds about 9,000 songs in MP3, or 3,000 in FLAC.");
    expect(capacityLine(0)).toBeNull();
  });
});
