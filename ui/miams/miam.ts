import { type CapabilityId, capabilityInstructions, isCapabilityId, isSkillName } from "./builtins";

export type MiamVisual =
  { kind: "mascot"; mascotId: string } | { kind: "emoji"; emoji: string } | { kind: "none" };

export interface Miam {
  id: string;
  emoji: string;
  visual: MiamVisual;
  name: string;
  description: string;
  promise: string;
  color: string;
  mission: string;
  personality: string;
  skills: string[];
  rules: string[];
  examples: string[];
  /** Only on a record not yet normalised; folded into `rules` otherwise. */
  capabilities?: string[];
  builtin: boolean;
}

export interface ExamplePair {
  input: string;
  output: string;
}

export type MiamFormErrors = {
  name?: "name_required";
  mission?: "mission_required";
};

export type PrepareResult = { ok: true; miam: Miam } | { ok: false; errors: MiamFormErrors };

export const DEFAULT_EMOJI = "✨";
export const DEFAULT_COLOR = "#E8614D";
export const MAX_EXAMPLE_PAIRS = 10;

const pictographic = /\p{Extended_Pictographic}/u;
const flag = /\p{Regional_Indicator}{2}/u;
const hexColor = /^#[0-9a-fA-F]{6}$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** True when the text holds a pictographic character or a flag. */
export function isEmojiText(value: unknown): boolean {
  return typeof value === "string" && (pictographic.test(value) || flag.test(value));
}

export function isValidVisual(value: unknown): value is MiamVisual {
  if (!isRecord(value)) return false;
  switch (value.kind) {
    case "mascot":
      return typeof value.mascotId === "string" && value.mascotId.trim() !== "";
    case "emoji":
      return isEmojiText(value.emoji);
    case "none":
      return true;
    default:
      return false;
  }
}

export function normalizeVisual(value: unknown, emoji: string): MiamVisual {
  if (isValidVisual(value)) return value;
  if (isEmojiText(emoji)) return { kind: "emoji", emoji };
  return { kind: "none" };
}

/** The rule texts of capability ids, in order; unknown ids give nothing. */
export function capabilityTexts(ids: readonly string[] | undefined | null): string[] {
  if (!ids) return [];
  return ids.filter(isCapabilityId).map((id: CapabilityId) => capabilityInstructions[id]);
}

/** Appends each capability's text to the rules unless already there; drops `capabilities`. */
export function foldCapabilities(miam: Miam): Miam {
  const { capabilities, ...rest } = miam;
  const additions = capabilityTexts(capabilities);
  if (additions.length === 0) return rest;
  const before = new Set(miam.rules);
  return { ...rest, rules: [...miam.rules, ...additions.filter((rule) => !before.has(rule))] };
}

/** Repairs one record read from disk, or gives undefined to drop it. */
export function normalizeStoredMiam(value: unknown): Miam | undefined {
  if (!isRecord(value)) return undefined;
  const { id, name, mission } = value;
  if (typeof id !== "string" || id.trim() === "") return undefined;
  if (typeof name !== "string" || name.trim() === "") return undefined;
  if (typeof mission !== "string" || mission.trim() === "") return undefined;

  const capabilities = Array.isArray(value.capabilities)
    ? value.capabilities.filter(isCapabilityId)
    : [];
  const color = text(value.color);
  const emoji = text(value.emoji) === "" ? DEFAULT_EMOJI : text(value.emoji);
  const miam: Miam = {
    id,
    emoji,
    visual: normalizeVisual(value.visual, emoji),
    name,
    description: text(value.description),
    promise: text(value.promise),
    color: hexColor.test(color) ? color : DEFAULT_COLOR,
    mission,
    personality: text(value.personality),
    skills: texts(value.skills).filter(isSkillName),
    rules: texts(value.rules),
    examples: texts(value.examples),
    builtin: false,
  };
  if (capabilities.length > 0) miam.capabilities = capabilities;
  return foldCapabilities(miam);
}

export function normalizeStoredMiams(value: unknown): Miam[] {
  if (!Array.isArray(value)) return [];
  return value.map(normalizeStoredMiam).filter((miam): miam is Miam => miam !== undefined);
}

export function validateMiamForm(miam: Miam): MiamFormErrors {
  const errors: MiamFormErrors = {};
  if (miam.name.trim() === "") errors.name = "name_required";
  if (miam.mission.trim() === "") errors.mission = "mission_required";
  return errors;
}

function randomUuid(): string {
  // getRandomValues works outside secure contexts, unlike randomUUID.
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = ((bytes[6] as number) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] as number) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function newMiamId(): string {
  return `custom-${randomUuid()}`;
}

export function createBlankMiam(): Miam {
  return {
    id: newMiamId(),
    emoji: DEFAULT_EMOJI,
    visual: { kind: "emoji", emoji: DEFAULT_EMOJI },
    name: "",
    description: "",
    promise: "",
    color: DEFAULT_COLOR,
    mission: "",
    personality: "",
    skills: [],
    rules: [],
    examples: [],
    builtin: false,
  };
}

/** "Name (copie)", then "Name (copie 2)", "Name (copie 3)"… whichever is free. */
export function duplicateName(name: string, existingNames: readonly string[]): string {
  const base = name.trim() === "" ? "MIAM" : name.trim();
  const taken = new Set(existingNames);
  const first = `${base} (copie)`;
  if (!taken.has(first)) return first;
  for (let n = 2; ; n += 1) {
    const candidate = `${base} (copie ${n})`;
    if (!taken.has(candidate)) return candidate;
  }
}

export function duplicateMiam(miam: Miam, existingNames: readonly string[]): Miam {
  return foldCapabilities({
    ...miam,
    visual: { ...miam.visual },
    skills: [...miam.skills],
    rules: [...miam.rules],
    examples: [...miam.examples],
    id: newMiamId(),
    name: duplicateName(miam.name, existingNames),
    builtin: false,
  });
}

export function withVisual(miam: Miam, visual: MiamVisual): Miam {
  return visual.kind === "emoji" ? { ...miam, visual, emoji: visual.emoji } : { ...miam, visual };
}

/** One entry per non-blank line, trimmed. */
export function splitLines(value: string): string[] {
  return value
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function joinLines(list: readonly string[]): string {
  return list.join("\n");
}

export function setLinesField(miam: Miam, field: "rules" | "examples", value: string): Miam {
  return { ...miam, [field]: splitLines(value) };
}

const examplePair = /^[«"'](.+)[»"']\s*→\s*[«"'](.+)[»"']$/su;

export function parseExample(line: string): ExamplePair | undefined {
  const trimmed = line.trim();
  if (trimmed === "") return undefined;
  const match = examplePair.exec(trimmed);
  if (!match) return { input: trimmed, output: "" };
  return { input: (match[1] as string).trim(), output: (match[2] as string).trim() };
}

export function parseExamples(lines: readonly string[]): ExamplePair[] {
  return lines.map(parseExample).filter((pair): pair is ExamplePair => pair !== undefined);
}

export function formatExample(pair: ExamplePair): string {
  const input = pair.input.trim();
  const output = pair.output.trim();
  if (output === "") return input;
  return `« ${input} » → « ${output} »`;
}

export function formatExamples(pairs: readonly ExamplePair[]): string[] {
  return pairs.map((pair) => formatExample(pair).trim()).filter((line) => line !== "");
}

export function updateExamplePair(
  pairs: readonly ExamplePair[],
  index: number,
  patch: Partial<ExamplePair>,
): ExamplePair[] {
  const list = pairs.length === 0 ? [{ input: "", output: "" }] : pairs;
  return list.map((pair, i) => (i === index ? { ...pair, ...patch } : pair));
}

/** The editor's last step: the form errors, or the MIAM to store. */
export function prepareMiamForSave(miam: Miam, rulesText: string): PrepareResult {
  const withRules = setLinesField(miam, "rules", rulesText);
  const errors = validateMiamForm(withRules);
  if (errors.name || errors.mission) return { ok: false, errors };
  const name = withRules.name.trim();
  const promise = withRules.promise.trim();
  const description = withRules.description.trim() || promise || name;
  const prepared: Miam = {
    ...withRules,
    name,
    mission: withRules.mission.trim(),
    promise,
    description,
  };
  if (!prepared.builtin) {
    delete prepared.capabilities;
    prepared.skills = [];
  }
  return { ok: true, miam: prepared };
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((item, i) => sameValue(item, b[i]));
  }
  if (a && b && typeof a === "object" && typeof b === "object") {
    const left = a as Record<string, unknown>;
    const right = b as Record<string, unknown>;
    const keys = new Set([...Object.keys(left), ...Object.keys(right)]);
    return [...keys].every((key) => sameValue(left[key], right[key]));
  }
  return false;
}

/** Whether the editor's working copy (and its rules text) differs from the MIAM it opened on. */
export function isDraftChanged(original: Miam, draft: Miam, rulesText: string): boolean {
  return rulesText !== joinLines(original.rules) || !sameValue(original, draft);
}
