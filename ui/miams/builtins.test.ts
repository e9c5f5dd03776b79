import { describe, expect, it } from "vitest";
import {
  builtinMiams,
  capabilityInstructions,
  defaultMiam,
  localizedMiamText,
  skillInstructions,
  skillNames,
} from "./builtins";
import { duplicateMiam, type Miam, normalizeStoredMiam } from "./miam";

const byId = (id: string) => builtinMiams.find((miam) => miam.id === id) as Miam;

describe("official MIAMs", () => {
  it("come in their order, built-in, each with its own mascot", () => {
    expect(builtinMiams.map((miam) => miam.id)).toEqual([
      "teckos",
      "costard",
      "brit",
      "avocat",
      "historien",
      "pote",
    ]);
    for (const miam of builtinMiams) {
      expect(miam.builtin).toBe(true);
      expect(miam.visual).toEqual({ kind: "mascot", mascotId: miam.id });
      expect("capabilities" in miam).toBe(false);
    }
  });

  it("survive their own normalisation unchanged but for builtin", () => {
    for (const miam of builtinMiams) {
      expect(normalizeStoredMiam(miam)).toEqual({ ...miam, builtin: false });
    }
  });

  it("have teckos as the default, whose rules are the two capability texts", () => {
    expect(defaultMiam.id).toBe("teckos");
    expect(defaultMiam.rules).toEqual([
      "Préserve intacts les blocs de code, le code inline, les identifiants, les commandes, les chemins, les URLs et les noms techniques.",
      "Préserve la structure Markdown : titres, listes, liens, emphases et blocs de code.",
    ]);
    expect(defaultMiam.rules).toEqual(Object.values(capabilityInstructions));
  });

  it.each([
    ["teckos", "🤓", "Le Teckos", "#6366F1"],
    ["costard", "💼", "Le Costard", "#0EA5E9"],
    ["brit", "🇬🇧", "The Brit", "#DC2626"],
    ["avocat", "\u2696\uFE0F", "L'Avocat", "#1E3A5F"],
    ["historien", "\u{1F3DB}\uFE0F", "L'Historien", "#92400E"],
    ["pote", "😎", "Le Pote", "#059669"],
  ])("%s shows %s, is named %s and coloured %s", (id, emoji, name, color) => {
    expect(byId(id)).toMatchObject({ emoji, name, color });
  });

  it("hold brit's texts word for word", () => {
    expect(byId("brit")).toMatchObject({
      description: "Anglais britannique naturel et idiomatique.",
      personality: "Proper but witty. The kind of English you'd find in The Economist.",
      skills: ["Traduire", "Adapter le ton"],
      rules: [
        "Utilise l'orthographe et les expressions britanniques (colour, whilst, etc.).",
        "Conserve le registre du texte source.",
      ],
      examples: [
        "« Je vais m'occuper de ça » → « I'll take care of it »",
        "« C'est pas mal » → « Not bad at all »",
      ],
    });
  });

  it("cannot be changed in place", () => {
    expect(Object.isFrozen(builtinMiams)).toBe(true);
    expect(Object.isFrozen(defaultMiam)).toBe(true);
    expect(Object.isFrozen(defaultMiam.rules)).toBe(true);
  });
});

describe("skills", () => {
  it("has the eight skills, each with its instruction", () => {
    expect(skillNames).toEqual([
      "Corriger",
      "Réécrire",
      "Traduire",
      "Résumer",
      "Développer",
      "Argumenter",
      "Vulgariser",
      "Adapter le ton",
    ]);
    expect(Object.keys(skillInstructions)).toEqual([...skillNames]);
    expect(skillInstructions["Adapter le ton"]).toBe(
      "Adapte le ton du texte au contexte et au public visé.",
    );
  });
});

describe("localizedMiamText", () => {
  it.each([
    ["teckos", "fr", "Du code clair sans drama"],
    ["teckos", "en", "Clear code, no drama"],
    ["costard", "en", "Professional, crisp, no missteps"],
    ["brit", "en", "British English, old chap"],
    ["avocat", "en", "Precise, cautious, impeccable"],
    ["historien", "en", "Context, nuance, and depth"],
    ["pote", "en", "Cool, direct, zero fluff"],
    ["pote", "fr", "Cool, direct, zéro blabla"],
  ] as const)("%s in %s", (id, locale, text) => {
    expect(localizedMiamText(byId(id), locale)).toBe(text);
  });

  it("shows a duplicate's own promise in both languages", () => {
    const copy = duplicateMiam(byId("costard"), []);
    expect(localizedMiamText(copy, "en")).toBe("Pro, net, sans faux pas");
    expect(localizedMiamText(copy, "fr")).toBe("Pro, net, sans faux pas");
  });
});
