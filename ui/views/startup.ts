import type { Miam } from "../miams/miam";
import type { MiamStoreState } from "../miams/store";
import { findMiam } from "../miams/store";
import type { ApiKeyStatus } from "../settings/apiKey";
import type { AppSettings } from "../settings/settings";

/** What the start-up loading managed to read; a missing member keeps its initial value. */
export interface StartupValues {
  customMiams?: Miam[];
  activeMiam?: Miam;
  storedKeyPresent?: boolean;
  envKeyPresent?: boolean;
  keyStatus?: ApiKeyStatus;
  settings?: AppSettings;
}

export interface StartupReads {
  miams: PromiseSettledResult<MiamStoreState>;
  settings: PromiseSettledResult<AppSettings>;
  /** The protected storage's key (trimmed, null when none). */
  storedKey: PromiseSettledResult<string | null>;
  envKey: string | null;
}

/**
 * Each read stands on its own: a keyring that cannot be read only marks the
 * key badge, it never costs the user their settings or their MIAMs.
 */
export function startupValuesFrom(reads: StartupReads): StartupValues {
  const values: StartupValues = { envKeyPresent: reads.envKey !== null };
  if (reads.miams.status === "fulfilled") {
    const { customMiams, activeMiamId } = reads.miams.value;
    values.customMiams = customMiams;
    values.activeMiam = findMiam(activeMiamId, customMiams);
  }
  const stored = reads.storedKey.status === "fulfilled" ? reads.storedKey.value : null;
  values.storedKeyPresent = stored !== null;
  values.keyStatus =
    reads.storedKey.status === "rejected" ? "unreadable" : stored !== null ? "stored" : "none";
  if (reads.settings.status === "fulfilled") {
    values.settings = {
      ...reads.settings.value,
      openaiApiKey: stored,
      openaiKeyConfigured: stored !== null,
    };
  }
  return values;
}
