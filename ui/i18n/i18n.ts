import type { Dictionary } from "./fr";

export type { Dictionary };
export type Locale = "fr" | "en";

export const DEFAULT_LOCALE: Locale = "fr";

/** A dictionary tree as the lookup walks it. */
export interface DictionaryNode {
  readonly [name: string]: string | DictionaryNode;
}

// Each language comes in its own file, fetched the first time it is needed:
// the start-up script carries neither.
const loaders: Readonly<Record<Locale, () => Promise<Dictionary>>> = {
  fr: () => import("./fr").then((m) => m.fr),
  en: () => import("./en").then((m) => m.en),
};

const loaded: Partial<Record<Locale, Dictionary>> = {};
const pending: Partial<Record<Locale, Promise<void>>> = {};

/** The dictionaries that have arrived so far, by locale. */
export const locales: Readonly<Partial<Record<Locale, Dictionary>>> = loaded;

export function isLocaleLoaded(locale: Locale): boolean {
  return loaded[locale] !== undefined;
}

/** Fetches the locale's dictionary once; a failed fetch may be tried again. */
export function loadLocale(locale: Locale): Promise<void> {
  if (loaded[locale]) return Promise.resolve();
  pending[locale] ??= loaders[locale]().then(
    (dictionary) => {
      loaded[locale] = dictionary;
    },
    (error: unknown) => {
      delete pending[locale];
      throw error;
    },
  );
  return pending[locale];
}

function walk(root: DictionaryNode | undefined, key: string): string | undefined {
  let node: string | DictionaryNode | undefined = root;
  for (const part of key.split(".")) {
    if (node === undefined || typeof node === "string") return undefined;
    node = Object.hasOwn(node, part) ? node[part] : undefined;
  }
  return typeof node === "string" ? node : undefined;
}

/**
 * The text of `key` in `locale` among `table`, else in French, else the key
 * itself. Exposed with its table so the fallback can be exercised.
 */
export function lookupIn(
  table: Readonly<Record<string, DictionaryNode>>,
  locale: string,
  key: string,
): string {
  return walk(table[locale], key) ?? walk(table[DEFAULT_LOCALE], key) ?? key;
}

export function lookupText(locale: Locale, key: string): string {
  return lookupIn(locales as unknown as Record<string, DictionaryNode>, locale, key);
}

/** The text with each `{name}` placeholder of `params` replaced; others stay as written. */
export function formatText(
  locale: Locale,
  key: string,
  params: Readonly<Record<string, string>> = {},
): string {
  let result = lookupText(locale, key);
  for (const [name, value] of Object.entries(params)) {
    result = result.split(`{${name}}`).join(value);
  }
  return result;
}

/** The text of an OpenAI client error; the detail follows only the generic error. */
export function openAiErrorText(locale: Locale, code: string, detail?: string | null): string {
  const key = `errors.openai.${code}`;
  const found = lookupText(locale, key);
  if (found !== key) {
    return code === "openai_error" && detail ? `${found} ${detail}` : found;
  }
  return detail ? detail : code;
}

export function rewriteErrorText(locale: Locale, code: string): string {
  return lookupText(locale, `errors.rewrite.${code}`);
}

/** The text of a rewrite or trial state's message. */
export function messageForKey(locale: Locale, messageKey: string, detail?: string | null): string {
  const openAiPrefix = "errors.openai.";
  const rewritePrefix = "errors.rewrite.";
  if (messageKey.startsWith(openAiPrefix)) {
    return openAiErrorText(locale, messageKey.slice(openAiPrefix.length), detail);
  }
  if (messageKey.startsWith(rewritePrefix)) {
    return rewriteErrorText(locale, messageKey.slice(rewritePrefix.length));
  }
  return lookupText(locale, messageKey);
}

/**
 * The shortcut as the user presses it. The host registers Ctrl+Alt+E on every
 * system but macOS, where the keys are Cmd+Option+E.
 */
export function shortcutLabel(
  userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent,
): string {
  return /mac os|macintosh/i.test(userAgent) ? "Cmd+Option+E" : "Ctrl+Alt+E";
}

export type Platform = "windows" | "mac" | "linux" | "other";

/**
 * The desktop system the page runs on. The platform string comes first: some
 * web views borrow another system's user agent.
 */
export function platformOf(
  userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent,
  platform: string = typeof navigator === "undefined" ? "" : navigator.platform,
): Platform {
  for (const text of [platform, userAgent]) {
    if (/win/i.test(text)) return "windows";
    if (/mac/i.test(text)) return "mac";
    if (/linux|x11/i.test(text)) return "linux";
  }
  return "other";
}

/** The note about unsigned builds that names what this system really shows. */
export function unsignedNoteKey(platform: Platform): string {
  return platform === "other" ? "settings.unsignedNote" : `settings.unsignedNotes.${platform}`;
}

/** What every view gets: the locale, its lookups and the shortcut label. */
export interface LocaleContext {
  locale: Locale;
  t: (key: string) => string;
  tp: (key: string, params: Readonly<Record<string, string>>) => string;
  shortcut: string;
}

export function createLocaleContext(locale: Locale): LocaleContext {
  return {
    locale,
    t: (key) => lookupText(locale, key),
    tp: (key, params) => formatText(locale, key, params),
    shortcut: shortcutLabel(),
  };
}
