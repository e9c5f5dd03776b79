import { invoke, type UpdateDescription } from "../host/bridge";

/** Percent downloaded from the updater's progress, or null when the size is unknown. */
export function downloadPercent(downloaded: number, total: number | null): number | null {
  if (total === null || !Number.isFinite(total) || total <= 0) return null;
  if (!Number.isFinite(downloaded) || downloaded <= 0) return 0;
  return Math.min(100, Math.floor((downloaded / total) * 100));
}

export type { UpdateDescription };

export const LAST_UPDATE_CHECK_KEY = "quillet-last-update-check";
export const UPDATE_CHECK_INTERVAL_MS = 86_400_000;

/** Whether a check is due at `now` (ms since the epoch); any doubt makes it due. */
export function isUpdateCheckDue(now: number): boolean {
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(LAST_UPDATE_CHECK_KEY);
  } catch {
    return true;
  }
  if (stored === null || stored.trim() === "") return true;
  const last = Number(stored);
  if (!Number.isFinite(last)) return true;
  return now - last >= UPDATE_CHECK_INTERVAL_MS;
}

export function recordUpdateCheck(now: number): void {
  try {
    window.localStorage.setItem(LAST_UPDATE_CHECK_KEY, String(now));
  } catch {
    // Not recorded: the next start checks again.
  }
}

/** The update on offer, or null when no check is due, none exists or the check failed. */
export async function checkForUpdateDaily(
  now: number = Date.now(),
): Promise<UpdateDescription | null> {
  if (!isUpdateCheckDue(now)) return null;
  let update: UpdateDescription | null;
  try {
    update = await invoke("updater.check");
  } catch {
    return null;
  }
  recordUpdateCheck(now);
  return update && typeof update.version === "string" ? update : null;
}

/** Downloads and installs the update, then restarts; rejects when a step fails. */
export async function installUpdateAndRestart(_update: UpdateDescription): Promise<void> {
  await invoke("updater.download_and_install");
  await invoke("process.restart");
}
