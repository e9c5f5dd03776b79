import { invoke } from "../host/bridge";
import { openStore } from "../host/store";
import { activeProviderId, providerInfo } from "../rewrite/openai";
import type { AppSettings } from "./settings";
import { clearStoredApiKey, SETTINGS_STORE_PATH, setStoredApiKey } from "./settings";

export type ApiKeySource = "stored" | "environment" | "none";

export interface ApiKeyResolution {
  key: string | null;
  source: ApiKeySource;
}

export interface ApiKeySources {
  stored_present: boolean;
  environment_present: boolean;
  source: ApiKeySource;
}

export interface ApiKeyDiagnostics {
  present: boolean;
  length: number;
  prefix_hint: string;
  suffix_hint: string;
  has_leading_whitespace: boolean;
  has_trailing_whitespace: boolean;
  has_internal_newlines: boolean;
  source: "stored" | "environment";
}

/** "unreadable": the protected storage could not be read at start-up. */
export type ApiKeyStatus = "none" | "stored" | "rejected" | "operational" | "unreadable";

export const API_KEY_READBACK_MISMATCH =
  "La clé relue après sauvegarde ne correspond pas à la saisie.";

function trimmedOrEmpty(value: string | null | undefined): string {
  return typeof value === "string" ? value.trim() : "";
}

/** The stored key when there is one, else the environment key, else none. */
export function pickApiKey(
  stored: string | null | undefined,
  environment: string | null | undefined,
): ApiKeyResolution {
  const storedKey = trimmedOrEmpty(stored);
  if (storedKey !== "") return { key: storedKey, source: "stored" };
  const environmentKey = trimmedOrEmpty(environment);
  if (environmentKey !== "") return { key: environmentKey, source: "environment" };
  return { key: null, source: "none" };
}

/** The host's `OPENAI_API_KEY`, trimmed; null when unset, blank or unreachable. */
export async function getEnvironmentApiKey(): Promise<string | null> {
  // OPENAI_API_KEY is OpenAI's alone (the host refuses it to other servers too).
  if (!providerInfo[activeProviderId()].environmentKey) return null;
  try {
    const key = trimmedOrEmpty(await invoke("get_openai_env_key"));
    return key === "" ? null : key;
  } catch {
    return null;
  }
}

/**
 * The key in the protected storage. A key still held as text in the settings
 * file is moved into the protected storage and cleared from the file.
 * The host is asked at once; the server's rules wait for `serverKnown`, so the
 * start-up can ask while it is still reading which server is in use.
 */
export async function getStoredApiKey(
  serverKnown: Promise<unknown> = Promise.resolve(),
): Promise<string | null> {
  const asked = invoke("credentials.get_api_key");
  await serverKnown;
  const protectedKey = trimmedOrEmpty(await asked);
  if (protectedKey !== "") return protectedKey;
  // A key in the file is OpenAI's: it never becomes another server's.
  if (activeProviderId() !== "openai") return null;
  const store = await openStore(SETTINGS_STORE_PATH);
  const raw = await store.get("openaiApiKey");
  const fileKey = typeof raw === "string" ? raw.trim() : "";
  if (fileKey === "") return null;
  await invoke("credentials.set_api_key", { key: fileKey });
  await store.set("openaiApiKey", null);
  await store.save();
  return fileKey;
}

/** The key to use now: the stored one, else (and only then asked) the environment one. */
export async function getApiKey(): Promise<string | null> {
  const stored = await getStoredApiKey();
  if (stored !== null) return stored;
  return pickApiKey(null, await getEnvironmentApiKey()).key;
}

/** Which keys exist; the host is always asked for the environment key. */
export async function getApiKeySources(): Promise<ApiKeySources> {
  const [stored, environment] = await Promise.all([getStoredApiKey(), getEnvironmentApiKey()]);
  const resolution = pickApiKey(stored, environment);
  return {
    stored_present: stored !== null,
    environment_present: environment !== null,
    source: resolution.source,
  };
}

/** A description of a key that never holds the key itself. */
export function describeApiKey(
  text: string,
  source: "stored" | "environment" = "stored",
): ApiKeyDiagnostics {
  const trimmed = text.trim();
  const chars = Array.from(trimmed);
  return {
    present: chars.length > 0,
    length: chars.length,
    prefix_hint: chars.length > 0 ? `${chars.slice(0, 3).join("")}…` : "",
    suffix_hint: chars.length > 4 ? chars.slice(-4).join("") : "****",
    has_leading_whitespace: /^\s/.test(text),
    has_trailing_whitespace: /\s$/.test(text),
    has_internal_newlines: /[\r\n]/.test(trimmed),
    source,
  };
}

/** The step of a key save that failed. */
export type KeySaveStage = "keyring_write" | "settings_write" | "keyring_read" | "mismatch";

/** A failed key save: the step, and the host's own words (never holding the key). */
export class KeySaveError extends Error {
  readonly stage: KeySaveStage;
  readonly detail: string | null;
  constructor(stage: KeySaveStage, detail: string | null) {
    super(stage === "mismatch" ? API_KEY_READBACK_MISMATCH : (detail ?? stage));
    this.name = "KeySaveError";
    this.stage = stage;
    this.detail = detail;
  }
}

/** The host's error text with every occurrence of the key blanked out. */
export function redactKey(text: string, key: string): string {
  return key === "" ? text : text.split(key).join("…");
}

async function step<T>(stage: KeySaveStage, key: string, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    throw new KeySaveError(stage, redactKey(text, key));
  }
}

/** The message key that tells the user which step of a key save failed. */
export function keySaveMessageKey(error: unknown): string {
  const stage = error instanceof KeySaveError ? error.stage : "keyring_write";
  return `settings.keyErrors.${stage}`;
}

/** Stores a typed key, then reads it back to check that the storage holds it. */
export async function saveAndVerifyApiKey(input: string): Promise<ApiKeyDiagnostics> {
  const key = input.trim();
  await step("keyring_write", key, () => invoke("credentials.set_api_key", { key }));
  await step("settings_write", key, () => setStoredApiKey(key));
  const stored = await step("keyring_read", key, () => invoke("credentials.get_api_key"));
  const readBack = describeApiKey(stored ?? "");
  const expected = describeApiKey(key);
  if (
    !readBack.present ||
    readBack.length !== expected.length ||
    readBack.suffix_hint !== expected.suffix_hint
  ) {
    throw new KeySaveError("mismatch", null);
  }
  return readBack;
}

/** Removes the stored key; succeeds when there is none. */
export async function deleteApiKey(): Promise<void> {
  await invoke("credentials.delete_api_key");
  await clearStoredApiKey();
}

export interface KeyFlags {
  storedPresent: boolean;
  envPresent: boolean;
  openaiKeyConfigured: boolean;
}

export function reconcileKeyFlags(_settings: AppSettings, sources: ApiKeySources): KeyFlags {
  return {
    storedPresent: sources.stored_present,
    envPresent: sources.environment_present,
    openaiKeyConfigured: sources.stored_present,
  };
}

/** The badge state a provider error implies, or undefined when the badge stays. */
export function apiKeyStatusForError(code: string): ApiKeyStatus | undefined {
  if (code === "api_key_invalid") return "rejected";
  if (code === "api_key_missing") return "none";
  return undefined;
}
