import { describe, expect, it } from "vitest";
import { mascotCategories } from "../miams/mascots/catalogue";
import { type CaptureErrorCode, captureErrorKey, captureErrors } from "../rewrite/captureErrors";
import { providerErrorCodes } from "../rewrite/openai";
import { miamTrialMessageKeys, rewriteMessageKeys } from "../rewrite/rewrite";
import { en } from "./en";
import { fr } from "./fr";
import {
  createLocaleContext,
  type Dictionary,
  type DictionaryNode,
  formatText,
  lookupIn,
  lookupText,
  messageForKey,
  openAiErrorText,
  platformOf,
  rewriteErrorText,
  shortcutLabel,
  unsignedNoteKey,
} from "./i18n";

function keysOf(node: DictionaryNode, prefix = ""): string[] {
  return Object.entries(node).flatMap(([name, child]) =>
    typeof child === "string" ? [`${prefix}${name}`] : keysOf(child, `${prefix}${name}.`),
  );
}

const captureErrorCodes = Object.keys(captureErrors) as CaptureErrorCode[];
const frKeys = keysOf(fr);
const enKeys = keysOf(en);

describe("dictionaries", () => {
  it("hold exactly the same keys", () => {
    expect(enKeys).toEqual(frKeys);
    expect(frKeys.length).toBeGreaterThan(140);
  });

  it("have the sections in order", () => {
    expect(Object.keys(fr)).toEqual([
      "nav",
      "accessibility",
      "home",
      "gallery",
      "editor",
      "avatarPicker",
      "settings",
      "errors",
      "update",
      "common",
      "quickBar",
    ]);
  });

  it("use the same placeholders in both languages, and no empty text", () => {
    const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const key of frKeys) {
      const frText = lookupText("fr", key);
      const enText = lookupText("en", key);
      expect(frText, key).not.toBe("");
      expect(enText, key).not.toBe("");
      expect(placeholders(enText), key).toEqual(placeholders(frText));
    }
  });

  it("use one-character ellipses and no straight ASCII dots for them", () => {
    for (const key of frKeys) {
      expect(lookupText("fr", key), key).not.toContain("...");
      expect(lookupText("en", key), key).not.toContain("...");
    }
  });

  it.each([
    ["home.status.processing", "En cours…", "Processing…"],
    ["editor.testResult", "Résultat :", "Result:"],
    [
      "gallery.deleteConfirm",
      "Supprimer {name} ? Cette action est irréversible.",
      "Delete {name}? This cannot be undone.",
    ],
    [
      "editor.exportPromptError",
      "Impossible d’enregistrer le fichier.",
      "Could not save the file.",
    ],
    [
      "update.failed",
      "L’installation a échoué. Réessayez plus tard.",
      "Installation failed. Try again later.",
    ],
    ["editor.mission", "Ce qu'il fait pour vous", "What they do for you"],
    ["avatarPicker.noneButton", "Utiliser l'initiale", "Use initial"],
    ["editor.back", "← MIAMs", "← MIAMs"],
    [
      "errors.openai.timeout",
      "Délai dépassé : OpenAI ou le réseau est trop lent.",
      "Timed out: OpenAI or the network is too slow.",
    ],
    [
      "errors.rewrite.paste_failed",
      "Impossible de coller automatiquement. Le texte transformé est dans le presse-papier.",
      "Could not paste automatically. The transformed text is in the clipboard.",
    ],
    [
      "settings.envFallbackWarning",
      "Aucune clé en stockage local, mais OPENAI_API_KEY est définie (mode dev).",
      "No local key saved, but OPENAI_API_KEY is set (dev mode).",
    ],
    ["settings.modelActive", "Modèle actif :", "Active model:"],
    ["settings.apiKeyStatus.operational", "Connexion opérationnelle", "Connection working"],
    ["common.loading", "Chargement…", "Loading…"],
    ["errors.miamTest.empty_text", "Saisissez un texte à tester.", "Enter text to test."],
    [
      "accessibility.path",
      "Réglages système → Confidentialité et sécurité → Accessibilité",
      "System Settings → Privacy & Security → Accessibility",
    ],
  ])("%s reads word for word", (key, frText, enText) => {
    expect(lookupText("fr", key)).toBe(frText);
    expect(lookupText("en", key)).toBe(enText);
  });

  it("have a text for every message the logic can produce", () => {
    const keys = [
      ...providerErrorCodes.map((code) => `errors.openai.${code}`),
      ...Object.values(rewriteMessageKeys),
      ...[...captureErrorCodes, null].map(captureErrorKey),
      "home.openDesktopSettings",
      ...Object.values(miamTrialMessageKeys),
      ...mascotCategories.map((category) => `avatarPicker.category.${category}`),
      ...["none", "stored", "rejected", "operational"].map((s) => `settings.apiKeyStatus.${s}`),
      ...["idle", "processing", "success", "error"].map((s) => `home.status.${s}`),
      ...["home", "miams", "create", "settings"].map((v) => `nav.${v}`),
    ];
    for (const key of keys) {
      expect(frKeys, key).toContain(key);
    }
    // OpenAI's eleven, and three for compatible servers.
    expect(providerErrorCodes).toHaveLength(14);
  });

  it("write the help placeholders with their introductions", () => {
    expect(lookupText("fr", "editor.rulesPlaceholder").split("\n")).toHaveLength(3);
    for (const line of lookupText("fr", "editor.rulesPlaceholder").split("\n")) {
      expect(line.startsWith("Ex. ")).toBe(true);
    }
    for (const line of lookupText("en", "editor.rulesPlaceholder").split("\n")) {
      expect(line.startsWith("e.g. ")).toBe(true);
    }
    expect(lookupText("en", "settings.apiKeyPlaceholder")).toBe(
      lookupText("fr", "settings.apiKeyPlaceholder"),
    );
  });
});

describe("lookups", () => {
  it.each([
    ["fr", "home.status", "home.status"],
    ["en", "home.status", "home.status"],
    ["en", "errors.rewrite.nothing_here", "errors.rewrite.nothing_here"],
    ["fr", "nowhere.at.all", "nowhere.at.all"],
    ["en", "nav.home.deeper", "nav.home.deeper"],
    ["en", "", ""],
    ["en", "nav.toString", "nav.toString"],
    ["en", "nav.home", "Home"],
    ["fr", "nav.home", "Accueil"],
  ] as const)("lookupText(%s, %j) is %j", (locale, key, text) => {
    expect(lookupText(locale, key)).toBe(text);
  });

  it("falls back to French for a key only French holds", () => {
    const table = { fr: { a: { b: "texte" } }, en: { a: {} } };
    expect(lookupIn(table, "en", "a.b")).toBe("texte");
    expect(lookupIn(table, "en", "a")).toBe("a");
    expect(lookupIn(table, "de", "a.b")).toBe("texte");
  });

  it.each([
    ["fr", { name: "Le Pote" }, "Supprimer Le Pote ? Cette action est irréversible."],
    ["en", { name: "Le Pote" }, "Delete Le Pote? This cannot be undone."],
    ["fr", {}, "Supprimer {name} ? Cette action est irréversible."],
    ["en", { other: "x" }, "Delete {name}? This cannot be undone."],
    ["en", { name: "{name}$&" }, "Delete {name}$&? This cannot be undone."],
  ] as const)("formatText(%s, gallery.deleteConfirm, %j)", (locale, params, text) => {
    expect(formatText(locale, "gallery.deleteConfirm", params)).toBe(text);
  });

  it("fills every occurrence of a placeholder", () => {
    expect(formatText("en", "update.available", { version: "1.2.3" })).toBe(
      "Version 1.2.3 available",
    );
    expect(formatText("fr", "editor.exampleNumber", { n: "2" })).toBe("Exemple 2");
  });
});

describe("error texts", () => {
  it.each([
    ["openai_error", "model not found", "OpenAI error. model not found"],
    ["openai_error", "", "OpenAI error."],
    ["openai_error", undefined, "OpenAI error."],
    ["rate_limit", "model not found", "OpenAI quota or rate limit reached."],
    ["teapot", "brewing", "brewing"],
    ["teapot", undefined, "teapot"],
  ])("openAiErrorText(en, %s, %j)", (code, detail, text) => {
    expect(openAiErrorText("en", code, detail)).toBe(text);
  });

  it("puts the French generic text before the detail", () => {
    expect(openAiErrorText("fr", "openai_error", "model not found")).toBe(
      "Erreur OpenAI. model not found",
    );
  });

  it.each([
    [
      "errors.rewrite.paste_failed",
      "ignored",
      "Could not paste automatically. The transformed text is in the clipboard.",
    ],
    ["errors.openai.openai_error", "bad model", "OpenAI error. bad model"],
    ["errors.openai.api_key_invalid", "Incorrect key", "Invalid OpenAI API key. Check Settings."],
    ["home.successMessage", "ignored", "Text replaced."],
    ["errors.miamTest.busy", null, "A test is already running."],
    ["errors.rewrite.unknown", null, "errors.rewrite.unknown"],
  ])("messageForKey(en, %s, %j)", (key, detail, text) => {
    expect(messageForKey("en", key, detail)).toBe(text);
  });

  it("looks rewrite codes up without a detail", () => {
    expect(rewriteErrorText("fr", "busy")).toBe("Transformation déjà en cours.");
    expect(rewriteErrorText("en", "no_selection")).toBe("No text selected.");
  });
});

describe("shortcutLabel", () => {
  it.each([
    [
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
      "Ctrl+Alt+E",
    ],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0", "Ctrl+Alt+E"],
    ["mozilla/5.0 (windows nt 10.0)", "Ctrl+Alt+E"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "Cmd+Option+E"],
    ["Mozilla/5.0 (macintosh)", "Cmd+Option+E"],
    ["", "Ctrl+Alt+E"],
  ])("%j gives %s", (userAgent, label) => {
    expect(shortcutLabel(userAgent)).toBe(label);
  });

  it("reads the page's user agent by default", () => {
    expect(shortcutLabel()).toBe(shortcutLabel(navigator.userAgent));
  });
});

describe("locale context", () => {
  it("binds the lookups to its locale", () => {
    const context = createLocaleContext("en");
    expect(context.locale).toBe("en");
    expect(context.t("nav.settings")).toBe("Settings");
    expect(context.tp("home.miamReady", { name: "Le Pote" })).toBe("Le Pote is ready");
    expect(context.shortcut).toBe(shortcutLabel());
    expect(createLocaleContext("fr").t("nav.settings")).toBe("Réglages");
  });
});

describe("dictionary type", () => {
  it("rejects a dictionary with a missing or an extra key at compile time", () => {
    // Checked by `tsc`: each line below must fail to compile.
    // @ts-expect-error a key is missing
    const missing: Dictionary = { ...en, nav: { home: "Home", miams: "MIAMs", create: "Create" } };
    const extra = {
      ...en,
      // @ts-expect-error a key is unknown
      nav: { ...en.nav, extra: "Extra" },
    } satisfies Dictionary;
    expect(Object.keys(missing.nav)).toHaveLength(3);
    expect(Object.keys(extra.nav)).toHaveLength(5);
  });
});

describe("platformOf and the unsigned-build note", () => {
  const webkitOnLinux =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  it.each([
    ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    // A web view that borrows a Mac user agent still runs on Linux.
    ["Linux x86_64", webkitOnLinux, "linux"],
    ["Win32", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["MacIntel", webkitOnLinux, "mac"],
    ["", "Mozilla/5.0 (X11; Linux aarch64)", "linux"],
    ["", "", "other"],
  ])("platform %j with its user agent is %s", (platform, userAgent, expected) => {
    expect(platformOf(userAgent, platform)).toBe(expected);
  });

  it("names only what the user's system shows", () => {
    const linux = lookupText("fr", unsignedNoteKey("linux"));
    expect(linux).not.toMatch(/Gatekeeper|Smart App Control|SmartScreen/);
    expect(lookupText("en", unsignedNoteKey("mac"))).toContain("Gatekeeper");
    expect(lookupText("en", unsignedNoteKey("windows"))).toContain("Smart App Control");
    expect(unsignedNoteKey("other")).toBe("settings.unsignedNote");
  });
});
