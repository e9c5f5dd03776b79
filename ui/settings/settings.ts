import type { Json } from "../host/bridge";
import { openStore } from "../host/store";
import type { Locale } from "../i18n/i18n";
import { getStoredApiKey } from "./apiKey";

export const SETTINGS_STORE_PATH = "settings-store.json";

export type Theme = "light" | "dark";

export interface AppSettings {
  theme: Theme;
  locale: Locale;
  launchAtStartup: boolean;
  selectAllBeforeRewrite: boolean;
  openaiModel: string;
  openaiApiKey: string | null;
  openaiKeyConfigured: boolean;
  /** The model asked of a compatible server (free text, as the server names it); "" for none. */
  compatibleModel: string;
  favoriteMascotIds?: string[];
  recentMascotIds?: string[];
}

export const DEFAULT_OPENAI_MODEL = "gpt-4o-mini";

export const openaiModels: readonly { id: string; label: string }[] = [
  { id: "gpt-4o-mini", label: "GPT-4o mini" },
  { id: "gpt-4o", label: "GPT-4o" },
  { id: "gpt-4.1-mini", label: "GPT-4.1 mini" },
  { id: "gpt-4.1", label: "GPT-4.1" },
];

export const defaultSettings: AppSettings = Object.freeze({
  theme: "light",
  locale: "fr",
  launchAtStartup: false,
  selectAllBeforeRewrite: false,
  openaiModel: DEFAULT_OPENAI_MODEL,
  openaiApiKey: null,
  openaiKeyConfigured: false,
  compatibleModel: "",
}) as AppSettings;

/** Longest model name kept; servers' ids are far shorter. */
export const MAX_MODEL_NAME_LENGTH = 200;

/** A typed model name: trimmed, without control characters, at most 200 characters; else "". */
export function normalizeModelName(raw: unknown): string {
  if (typeof raw !== "string") return "";
  const trimmed = raw.trim();
  // biome-ignore lint/suspicious/noControlCharactersInRegex: control characters are what is refused
  if (trimmed.length > MAX_MODEL_NAME_LENGTH || /[\u0000-\u001f\u007f]/.test(trimmed)) return "";
  return trimmed;
}

/** The id when the model table has it (exact match), else the default model. */
export function resolveModel(id: unknown): string {
  return openaiModels.some((model) => model.id === id) ? (id as string) : DEFAULT_OPENAI_MODEL;
}

/** The label of a model id, or the id itself when the table does not know it. */
export function modelLabel(id: string): string {
  return openaiModels.find((model) => model.id === id)?.label ?? id;
}

function textList(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.filter((entry): entry is string => typeof entry === "string");
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** A complete, valid settings record from anything read from disk. */
export function normalizeSettings(raw: unknown): AppSettings {
  const source = isRecord(raw) ? raw : {};
  const key = typeof source.openaiApiKey === "string" ? source.openaiApiKey.trim() : "";
  const settings: AppSettings = {
    theme: source.theme === "dark" ? "dark" : "light",
    locale: source.locale === "en" ? "en" : "fr",
    launchAtStartup: typeof source.launchAtStartup === "boolean" ? source.launchAtStartup : false,
    selectAllBeforeRewrite:
      typeof source.selectAllBeforeRewrite === "boolean" ? source.selectAllBeforeRewrite : false,
    openaiModel: resolveModel(source.openaiModel),
    openaiApiKey: key === "" ? null : key,
    openaiKeyConfigured: key !== "",
    compatibleModel: normalizeModelName(source.compatibleModel),
  };
  const favorites = textList(source.favoriteMascotIds);
  if (favorites) settings.favoriteMascotIds = favorites;
  const recents = textList(source.recentMascotIds);
  if (recents) settings.recentMascotIds = recents;
  return settings;
}

/** Reads the settings file, normalised, without asking the protected storage for the key. */
export async function readSettingsFile(): Promise<AppSettings> {
  const store = await openStore(SETTINGS_STORE_PATH);
  return normalizeSettings(await store.entries());
}

/** Reads the settings file, normalised, with the key taken from the protected storage. */
export async function loadSettings(): Promise<AppSettings> {
  const settings = await readSettingsFile();
  const key = await getStoredApiKey();
  return { ...settings, openaiApiKey: key, openaiKeyConfigured: key !== null };
}

/**
 * Writes the eight members the program owns; members it does not know (the
 * mascot lists) stay as the file holds them. The key itself is never written.
 */
export async function saveSettings(settings: AppSettings): Promise<void> {
  const normalized = normalizeSettings(settings);
  const store = await openStore(SETTINGS_STORE_PATH);
  const members: [string, Json][] = [
    ["theme", normalized.theme],
    ["locale", normalized.locale],
    ["launchAtStartup", normalized.launchAtStartup],
    ["selectAllBeforeRewrite", normalized.selectAllBeforeRewrite],
    ["openaiModel", normalized.openaiModel],
    ["openaiApiKey", null],
    ["openaiKeyConfigured", normalized.openaiKeyConfigured],
    ["compatibleModel", normalized.compatibleModel],
  ];
  await Promise.all(members.map(([key, value]) => store.set(key, value)));
  await store.save();
}

/** After the protected storage took `key`: reload, set the key, save, give the record. */
export async function setStoredApiKey(key: string): Promise<AppSettings> {
  const trimmed = key.trim();
  // The file alone: the key is the one just given, the keyring need not be asked.
  const settings = { ...(await readSettingsFile()), openaiApiKey: trimmed === "" ? null : trimmed };
  await saveSettings(settings);
  return normalizeSettings(settings);
}

/** After the protected storage lost the key: reload, clear the key, save, give the record. */
export async function clearStoredApiKey(): Promise<AppSettings> {
  const settings = { ...(await readSettingsFile()), openaiApiKey: null };
  await saveSettings(settings);
  return normalizeSettings(settings);
}
