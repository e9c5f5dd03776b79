import { describe, expect, it } from "vitest";
import hostHeader from "../../src/capture/capture_error.hpp?raw";
import { type CaptureErrorCode, captureErrors, helpsInDesktopSettings } from "./captureErrors";
import { handleCaptureError, type RewriteState } from "./rewrite";

// The host's list, read from its header: the page must know every code the
// host can send, and send none of its own.
function hostCodes(): string[] {
  return [...hostHeader.matchAll(/^\s*X\(\w+,\s*"([a-z_]+)"\)/gm)].map(
    (match) => match[1] as string,
  );
}

function published(payload: { message: string; code?: string }): RewriteState {
  let state: RewriteState | undefined;
  handleCaptureError({ ...payload, startedAtMs: Date.now() }, (next) => {
    state = next;
  });
  if (!state) throw new Error("nothing published");
  return state;
}

describe("capture error codes", () => {
  it("are the host's, name for name", () => {
    const host = hostCodes();
    expect(host.length).toBeGreaterThan(5);
    expect(Object.keys(captureErrors).sort()).toEqual([...host].sort());
  });

  it.each<[CaptureErrorCode, string, boolean]>([
    ["no_selection", "errors.rewrite.no_selection", false],
    ["permission_refused", "errors.capture.permission_refused", true],
    ["permission_pending", "errors.capture.permission_pending", true],
    ["clipboard_missing", "errors.capture.clipboard_missing", true],
    ["keys_missing", "errors.capture.keys_missing", true],
    ["clipboard_too_large", "errors.capture.clipboard_too_large", false],
    ["target_elevated", "errors.capture.target_elevated", false],
  ])("%s shows %s, Settings → Desktop offered: %s", (code, key, desktop) => {
    const state = published({ message: "le portail a refusé", code });
    expect(state.status).toBe("error");
    expect(state.messageKey).toBe(key);
    expect(state.captureErrorCode).toBe(code);
    expect(helpsInDesktopSettings(state.captureErrorCode)).toBe(desktop);
  });

  it.each([
    ["no code", undefined],
    ["an unknown code", "panne_inconnue"],
    ["a name of the object's prototype", "toString"],
  ])("%s gives the general text, never « no selection »", (_label, code) => {
    const state = published({ message: "x", code });
    expect(state.messageKey).toBe("errors.capture.unknown");
    expect(state.captureErrorCode).toBeNull();
    expect(helpsInDesktopSettings(state.captureErrorCode)).toBe(false);
  });
});
