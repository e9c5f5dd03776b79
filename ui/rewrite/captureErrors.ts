/**
 * Why the host's capture failed: the `code` of `rewrite-capture-error`, the
 * same names as the host's list (src/capture/capture_error.hpp). Adding one is
 * one line here (and its texts under `errors.capture` in both dictionaries).
 * `desktop`: the user can act on it in Settings → Desktop.
 */
export const captureErrors = {
  no_selection: { desktop: false },
  clipboard_missing: { desktop: true },
  keys_missing: { desktop: true },
  permission_refused: { desktop: true },
  permission_pending: { desktop: true },
  clipboard_too_large: { desktop: false },
  clipboard_not_text: { desktop: false },
  clipboard_failed: { desktop: false },
  keys_failed: { desktop: false },
  target_elevated: { desktop: false },
  target_console: { desktop: false },
} as const satisfies Record<string, { desktop: boolean }>;

export type CaptureErrorCode = keyof typeof captureErrors;

export function isCaptureErrorCode(value: unknown): value is CaptureErrorCode {
  return typeof value === "string" && Object.hasOwn(captureErrors, value);
}

/** The message key for a capture failure; a code the page does not know gets the general text. */
export function captureErrorKey(code: CaptureErrorCode | null): string {
  if (code === "no_selection") return "errors.rewrite.no_selection";
  return code === null ? "errors.capture.unknown" : `errors.capture.${code}`;
}

/** Whether Settings → Desktop is where the user can act on this failure. */
export function helpsInDesktopSettings(code: CaptureErrorCode | null | undefined): boolean {
  return code != null && captureErrors[code].desktop;
}
