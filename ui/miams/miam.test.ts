import { describe, expect, it } from "vitest";
import { builtinMiams, capabilityInstructions } from "./builtins";
import {
  capabilityTexts,
  createBlankMiam,
  duplicateMiam,
  duplicateName,
  foldCapabilities,
  formatExample,
  formatExamples,
  isDraftChanged,
  isEmojiText,
  isValidVisual,
  joinLines,
  type Miam,
  newMiamId,
  normalizeStoredMiam,
  normalizeStoredMiams,
  normalizeVisual,
  parseExample,
  parseExamples,
  prepareMiamForSave,
  setLinesField,
  splitLines,
  updateExamplePair,
  validateMiamForm,
  withVisual,
} from "./miam";

const CODE_RULE = capabilityInstructions.preserveCode;
const UUID = /^custom-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const stored = {
  id: "custom-1",
  emoji: "🦊",
  visual: { kind: "emoji", emoji: "🦊" },
  name: " Renard ",
  description: "Rusé",
  promise: "Malin",
  color: "#a1B2c3",
  mission: "Reformule avec malice.",
  personality: "Espiègle",
  skills: ["Traduire"],
  rules: ["Pas de jargon."],
  examples: ["« a » → « b »"],
  builtin: false,
};

function miam(fields: Partial<Miam> = {}): Miam {
  return { ...(normalizeStoredMiam(stored) as Miam), ...fields };
}

describe("emoji and visuals", () => {
  it.each([
    ["😎", true],
    ["🇬🇧", true],
    ["\u2696\uFE0F", true],
    ["abc 🚀 def", true],
    ["GB", false],
    ["a", false],
    ["", false],
    [42, false],
  ])("isEmojiText(%j) is %s", (value, expected) => {
    expect(isEmojiText(value)).toBe(expected);
  });

  it.each([
    [{ kind: "mascot", mascotId: "pote" }, true],
    [{ kind: "mascot", mascotId: "dragon" }, true],
    [{ kind: "mascot", mascotId: "   " }, false],
    [{ kind: "mascot" }, false],
    [{ kind: "emoji", emoji: "🇬🇧" }, true],
    [{ kind: "emoji", emoji: "GB" }, false],
    [{ kind: "none" }, true],
    [{ kind: "other" }, false],
    ["none", false],
    [null, false],
  ])("isValidVisual(%j) is %s", (value, expected) => {
    expect(isValidVisual(value)).toBe(expected);
  });

  it.each([
    [{ kind: "none" }, "😎", { kind: "none" }],
    [{ kind: "mascot", mascotId: " " }, "😎", { kind: "emoji", emoji: "😎" }],
    [{ kind: "mascot", mascotId: " " }, "R", { kind: "none" }],
    [undefined, "✨", { kind: "emoji", emoji: "✨" }],
  ])("normalizeVisual(%j, %s)", (value, emoji, expected) => {
    expect(normalizeVisual(value, emoji)).toEqual(expected);
  });

  it("withVisual copies an emoji and keeps the emoji otherwise", () => {
    const base = miam();
    expect(withVisual(base, { kind: "emoji", emoji: "🚀" })).toMatchObject({
      emoji: "🚀",
      visual: { kind: "emoji", emoji: "🚀" },
    });
    expect(withVisual(base, { kind: "mascot", mascotId: "zen" })).toMatchObject({
      emoji: "🦊",
      visual: { kind: "mascot", mascotId: "zen" },
    });
    expect(base.visual).toEqual({ kind: "emoji", emoji: "🦊" });
  });
});

describe("capabilities", () => {
  it("gives texts in order and ignores unknown ids", () => {
    expect(capabilityTexts(["preserveMarkdown", "x", "preserveCode"])).toEqual([
      capabilityInstructions.preserveMarkdown,
      CODE_RULE,
    ]);
    expect(capabilityTexts(undefined)).toEqual([]);
  });

  it("folds into the rules once", () => {
    const folded = foldCapabilities(
      miam({ rules: [CODE_RULE], capabilities: ["preserveCode", "preserveMarkdown"] }),
    );
    expect(folded.rules).toEqual([CODE_RULE, capabilityInstructions.preserveMarkdown]);
    expect("capabilities" in folded).toBe(false);
  });

  it("removes an empty capability list", () => {
    const folded = foldCapabilities(miam({ capabilities: [] }));
    expect("capabilities" in folded).toBe(false);
    expect(folded.rules).toEqual(["Pas de jargon."]);
  });
});

describe("normalizeStoredMiam", () => {
  it("keeps a valid record, id, name and mission untrimmed", () => {
    expect(normalizeStoredMiam(stored)).toStrictEqual(stored);
  });

  it.each([
    ["a string", "miam"],
    ["null", null],
    ["no mission", { ...stored, mission: undefined }],
    ["a name of spaces", { ...stored, name: "   " }],
    ["a numeric id", { ...stored, id: 7 }],
    ["a blank id", { ...stored, id: " " }],
  ])("drops %s", (_label, value) => {
    expect(normalizeStoredMiam(value)).toBeUndefined();
  });

  it.each([
    ["builtin true", { builtin: true }, { builtin: false }],
    ["color #abc", { color: "#abc" }, { color: "#E8614D" }],
    ["color red", { color: "red" }, { color: "#E8614D" }],
    ["color a number", { color: 0xabcdef }, { color: "#E8614D" }],
    ["color #a1B2c3", { color: "#a1B2c3" }, { color: "#a1B2c3" }],
    ["skills filtered", { skills: ["Traduire", "Coder", 3] }, { skills: ["Traduire"] }],
    ["skills not a list", { skills: "Traduire" }, { skills: [] }],
    [
      "emoji missing",
      { emoji: undefined, visual: undefined },
      { emoji: "✨", visual: { kind: "emoji", emoji: "✨" } },
    ],
    ["emoji empty", { emoji: "" }, { emoji: "✨" }],
    ["emoji not tested", { emoji: "R" }, { emoji: "R" }],
    [
      "blank mascot, emoji fallback",
      { visual: { kind: "mascot", mascotId: "  " } },
      { visual: { kind: "emoji", emoji: "🦊" } },
    ],
    [
      "blank mascot, letter emoji",
      { emoji: "R", visual: { kind: "mascot", mascotId: "  " } },
      { visual: { kind: "none" } },
    ],
    [
      "texts of other types",
      { description: 1, promise: null, personality: [] },
      { description: "", promise: "", personality: "" },
    ],
    [
      "lists keep text entries",
      { rules: ["a", 1, "b"], examples: "x" },
      { rules: ["a", "b"], examples: [] },
    ],
  ])("repairs %s", (_label, patch, expected) => {
    expect(normalizeStoredMiam({ ...stored, ...patch })).toMatchObject(expected);
  });

  it("folds stored capabilities into the rules", () => {
    const repaired = normalizeStoredMiam({
      ...stored,
      rules: [],
      capabilities: ["preserveCode", "teleport"],
    });
    expect(repaired?.rules).toEqual([CODE_RULE]);
    expect(repaired && "capabilities" in repaired).toBe(false);
    const already = normalizeStoredMiam({
      ...stored,
      rules: [CODE_RULE],
      capabilities: ["preserveCode"],
    });
    expect(already?.rules).toEqual([CODE_RULE]);
  });

  it("keeps the survivors of a list in order", () => {
    const list = normalizeStoredMiams([
      { ...stored, id: "a" },
      { ...stored, id: "b", mission: undefined },
      "plain string",
      { ...stored, id: "c" },
    ]);
    expect(list.map((m) => m.id)).toEqual(["a", "c"]);
    expect(normalizeStoredMiams({ not: "a list" })).toEqual([]);
  });
});

describe("creation and copies", () => {
  it("creates a blank MIAM", () => {
    const blank = createBlankMiam();
    expect(blank.id).toMatch(UUID);
    expect(blank).toStrictEqual({
      id: blank.id,
      emoji: "✨",
      visual: { kind: "emoji", emoji: "✨" },
      name: "",
      description: "",
      promise: "",
      color: "#E8614D",
      mission: "",
      personality: "",
      skills: [],
      rules: [],
      examples: [],
      builtin: false,
    });
  });

  it("makes fresh ids", () => {
    const ids = new Set(Array.from({ length: 50 }, newMiamId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(UUID);
  });

  it.each([
    ["Le Pote", [], "Le Pote (copie)"],
    ["Le Pote", ["Le Pote (copie)"], "Le Pote (copie 2)"],
    ["Le Pote", ["Le Pote (copie)", "Le Pote (copie 2)"], "Le Pote (copie 3)"],
    ["Le Pote", ["le pote (copie)"], "Le Pote (copie)"],
    ["Le Pote (copie)", ["Le Pote (copie)"], "Le Pote (copie) (copie)"],
    ["  Le Pote  ", [], "Le Pote (copie)"],
    ["   ", ["MIAM (copie)"], "MIAM (copie 2)"],
  ])("duplicateName(%j, %j) is %j", (name, existing, expected) => {
    expect(duplicateName(name, existing)).toBe(expected);
  });

  it("duplicates an official MIAM into a custom one", () => {
    const pote = builtinMiams.find((m) => m.id === "pote") as Miam;
    const copy = duplicateMiam(
      pote,
      builtinMiams.map((m) => m.name),
    );
    expect(copy).toMatchObject({
      name: "Le Pote (copie)",
      builtin: false,
      visual: { kind: "mascot", mascotId: "pote" },
      color: pote.color,
      skills: pote.skills,
      rules: pote.rules,
      promise: "Cool, direct, zéro blabla",
    });
    expect(copy.id).toMatch(UUID);
    expect(pote.builtin).toBe(true);
  });

  it("folds capabilities of a duplicated record", () => {
    const copy = duplicateMiam(miam({ rules: [], capabilities: ["preserveCode"] }), []);
    expect(copy.rules).toEqual([CODE_RULE]);
    expect("capabilities" in copy).toBe(false);
  });
});

describe("lines", () => {
  it.each([
    ["a\nb", ["a", "b"]],
    ["  a  \r\n\r\n  b\r\n", ["a", "b"]],
    ["\n \n", []],
    ["", []],
  ])("splitLines(%j)", (text, expected) => {
    expect(splitLines(text)).toEqual(expected);
  });

  it("joins and sets lines", () => {
    expect(joinLines(["a", "b"])).toBe("a\nb");
    const base = miam();
    expect(setLinesField(base, "rules", " x \n\n y ").rules).toEqual(["x", "y"]);
    expect(base.rules).toEqual(["Pas de jargon."]);
  });
});

describe("example pairs", () => {
  it.each([
    ["« Salut » → « Hello »", { input: "Salut", output: "Hello" }],
    ["'Salut' → \"Hello\"", { input: "Salut", output: "Hello" }],
    ["\"Salut\"→'Hello'", { input: "Salut", output: "Hello" }],
    ["  «  a  »   →   «  b  »  ", { input: "a", output: "b" }],
    ["« a → b » → « c »", { input: "a → b", output: "c" }],
    ["« a » → « b » → « c »", { input: "a » → « b", output: "c" }],
    ["« a » → « b » → c", { input: "« a » → « b » → c", output: "" }],
    ["Salut → Hello", { input: "Salut → Hello", output: "" }],
    ["« Salut »", { input: "« Salut »", output: "" }],
    ["«» → «x»", { input: "«» → «x»", output: "" }],
    ["  plain  ", { input: "plain", output: "" }],
  ])("parseExample(%j)", (line, expected) => {
    expect(parseExample(line)).toEqual(expected);
  });

  it("gives nothing for a blank line", () => {
    expect(parseExample("   ")).toBeUndefined();
    expect(parseExamples(["", "a", "  "])).toEqual([{ input: "a", output: "" }]);
  });

  it.each([
    [{ input: "Salut", output: "Hello" }, "« Salut » → « Hello »"],
    [{ input: "  Salut ", output: " Hello  " }, "« Salut » → « Hello »"],
    [{ input: "plain", output: "  " }, "plain"],
    [{ input: "  ", output: "" }, ""],
  ])("formatExample(%j)", (pair, expected) => {
    expect(formatExample(pair)).toBe(expected);
  });

  it("round-trips through format and parse", () => {
    const lines = formatExamples([
      { input: "Salut", output: "Hello" },
      { input: "", output: "" },
      { input: "plain", output: "" },
    ]);
    expect(lines).toEqual(["« Salut » → « Hello »", "plain"]);
    expect(parseExamples(lines)).toEqual([
      { input: "Salut", output: "Hello" },
      { input: "plain", output: "" },
    ]);
  });

  it("updates one pair and starts from an empty one", () => {
    const pairs = [
      { input: "a", output: "b" },
      { input: "c", output: "d" },
    ];
    expect(updateExamplePair(pairs, 1, { output: "z" })).toEqual([
      { input: "a", output: "b" },
      { input: "c", output: "z" },
    ]);
    expect(pairs[1]).toEqual({ input: "c", output: "d" });
    expect(updateExamplePair([], 0, { input: "x" })).toEqual([{ input: "x", output: "" }]);
  });
});

describe("form and save", () => {
  it.each([
    [{ name: "  ", mission: "m" }, { name: "name_required" }],
    [{ name: "n", mission: " \n " }, { mission: "mission_required" }],
    [
      { name: "", mission: "" },
      { name: "name_required", mission: "mission_required" },
    ],
    [{ name: "n", mission: "m" }, {}],
  ])("validateMiamForm(%j)", (fields, errors) => {
    expect(validateMiamForm(miam(fields))).toEqual(errors);
  });

  it("refuses a name of spaces", () => {
    expect(prepareMiamForSave(miam({ name: "   " }), "")).toEqual({
      ok: false,
      errors: { name: "name_required" },
    });
  });

  it.each([
    [{ description: "", promise: "  Net  " }, "Net"],
    [{ description: "", promise: "", name: " Renard " }, "Renard"],
    [{ description: "  Rusé  ", promise: "Net" }, "Rusé"],
  ])("derives the description from %j", (fields, description) => {
    const result = prepareMiamForSave(miam(fields), "");
    expect(result.ok && result.miam.description).toBe(description);
  });

  it("trims, takes the rules text and clears skills", () => {
    const edited = miam({
      name: "  Renard ",
      mission: " Reformule. ",
      promise: " Malin ",
      personality: "  Espiègle  ",
      skills: ["Traduire"],
      capabilities: ["preserveCode"],
    });
    const result = prepareMiamForSave(edited, " Règle 1 \n\n Règle 2 ");
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.miam).toMatchObject({
      name: "Renard",
      mission: "Reformule.",
      promise: "Malin",
      personality: "  Espiègle  ",
      skills: [],
      rules: ["Règle 1", "Règle 2"],
      color: "#a1B2c3",
    });
    expect("capabilities" in result.miam).toBe(false);
    expect(edited.skills).toEqual(["Traduire"]);
    expect(edited.capabilities).toEqual(["preserveCode"]);
  });
});

describe("isDraftChanged", () => {
  const original = { ...createBlankMiam(), name: "Zed", rules: ["Court"] };
  it.each([
    ["an untouched copy", { ...original }, "Court", false],
    [
      "the same fields in another order",
      Object.fromEntries(Object.entries(original).reverse()),
      "Court",
      false,
    ],
    ["a changed name", { ...original, name: "Zed 2" }, "Court", true],
    ["a changed visual", { ...original, visual: { kind: "emoji", emoji: "🚀" } }, "Court", true],
    ["a rules text not yet applied", { ...original }, "Court\nPas d'emoji", true],
  ] as const)("%s", (_, draft, rulesText, changed) => {
    expect(isDraftChanged(original, draft as Miam, rulesText)).toBe(changed);
  });
});
