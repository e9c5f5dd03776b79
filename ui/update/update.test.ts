import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../host/fakeHost";
import {
  checkForUpdateDaily,
  downloadPercent,
  installUpdateAndRestart,
  isUpdateCheckDue,
  LAST_UPDATE_CHECK_KEY,
  recordUpdateCheck,
} from "./update";

const DAY = 86_400_000;
const T0 = Date.UTC(2026, 4, 1);
const update = { version: "0.5.0", currentVersion: "0.4.1", date: null, body: "notes" };

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe("isUpdateCheckDue", () => {
  it.each([
    ["no stored time", null, T0, true],
    ["an empty stored time", "", T0, true],
    ["a stored time that is not a number", "hier", T0, true],
    ["an infinite stored time", "Infinity", T0, true],
    ["one hour after a check", String(T0), T0 + 3_600_000, false],
    ["just under a day after", String(T0), T0 + DAY - 1, false],
    ["a day after", String(T0), T0 + DAY, true],
    ["a stored time in the future", String(T0 + DAY), T0 + DAY + 1000, false],
    ["a day after a future time", String(T0 + DAY), T0 + 2 * DAY, true],
  ])("%s", (_label, stored, now, due) => {
    if (stored !== null) window.localStorage.setItem(LAST_UPDATE_CHECK_KEY, stored);
    expect(isUpdateCheckDue(now)).toBe(due);
  });

  it("is due when the local storage cannot be reached", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(isUpdateCheckDue(T0)).toBe(true);
  });

  it("records the decimal time and ignores a failing write", () => {
    recordUpdateCheck(T0);
    expect(window.localStorage.getItem(LAST_UPDATE_CHECK_KEY)).toBe(String(T0));
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(() => recordUpdateCheck(T0 + 1)).not.toThrow();
  });
});

describe("checkForUpdateDaily", () => {
  it("checks at first start, not an hour later, again a day later", async () => {
    const host = installFakeHost();
    host.override("updater.check", () => update);
    expect(await checkForUpdateDaily(T0)).toEqual(update);
    expect(await checkForUpdateDaily(T0 + 3_600_000)).toBeNull();
    expect(await checkForUpdateDaily(T0 + DAY)).toEqual(update);
    expect(host.calls.filter((c) => c.command === "updater.check")).toHaveLength(2);
  });

  it("records a check that finds nothing", async () => {
    const host = installFakeHost();
    host.override("updater.check", () => null);
    expect(await checkForUpdateDaily(T0)).toBeNull();
    expect(window.localStorage.getItem(LAST_UPDATE_CHECK_KEY)).toBe(String(T0));
  });

  it("stores nothing after a failed check, so the next start checks again", async () => {
    const host = installFakeHost();
    host.override("updater.check", () => {
      throw new Error("réseau indisponible");
    });
    expect(await checkForUpdateDaily(T0)).toBeNull();
    expect(window.localStorage.getItem(LAST_UPDATE_CHECK_KEY)).toBeNull();
    expect(isUpdateCheckDue(T0 + 1)).toBe(true);
  });

  it("gives nothing outside the host", async () => {
    expect(await checkForUpdateDaily(T0)).toBeNull();
  });
});

describe("installUpdateAndRestart", () => {
  it("installs, then restarts", async () => {
    const host = installFakeHost();
    host.override("updater.download_and_install", () => null);
    host.override("process.restart", () => null);
    await installUpdateAndRestart(update);
    expect(host.calls.map((c) => c.command)).toEqual([
      "updater.download_and_install",
      "process.restart",
    ]);
  });

  it("fails without restarting when the install fails", async () => {
    const host = installFakeHost();
    host.override("updater.download_and_install", () => {
      throw new Error("signature invalide");
    });
    host.override("process.restart", () => null);
    await expect(installUpdateAndRestart(update)).rejects.toThrow("signature invalide");
    expect(host.calls.map((c) => c.command)).not.toContain("process.restart");
  });
});

describe("downloadPercent", () => {
  it.each([
    [0, 1000, 0],
    [333, 1000, 33],
    [999, 1000, 99],
    [1000, 1000, 100],
    [1200, 1000, 100],
    [500, null, null],
    [500, 0, null],
  ])("%i of %s bytes is %s", (downloaded, total, percent) => {
    expect(downloadPercent(downloaded, total)).toBe(percent);
  });
});
