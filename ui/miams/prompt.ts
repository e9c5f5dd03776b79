import { invoke, isHostPresent } from "../host/bridge";
import { isSkillName, skillInstructions } from "./builtins";
import { capabilityTexts, type Miam } from "./miam";

export interface MiamProfile {
  id: string;
  name: string;
  description: string;
  icon: string;
  builtin: boolean;
  instructions: string[];
  capabilities?: string[];
}

export interface PromptPair {
  system: string;
  user: string;
}

export const baseRules: readonly string[] = [
  "Retourne uniquement le texte transformé.",
  "N'ajoute aucun commentaire, préambule ni explication.",
  "Conserve la langue du texte source, sauf instruction explicite contraire.",
  "Préserve le sens et les informations factuelles du texte source.",
  "N'invente aucun contenu absent du texte source.",
];

export const USER_TEXT_OPENING = "--- Texte à transformer ---";
export const USER_TEXT_CLOSING = "--- Fin du texte ---";
export const EXAMPLES_HEADING = "Exemples de référence :";
export const EMPTY_TEXT_FAILURE = "Texte vide";

export function toMiamProfile(miam: Miam): MiamProfile {
  const instructions: string[] = [];
  for (const part of [miam.mission.trim(), miam.personality.trim()]) {
    if (part !== "") instructions.push(part);
  }
  for (const skill of miam.skills) {
    if (isSkillName(skill)) instructions.push(skillInstructions[skill]);
  }
  for (const rule of miam.rules) {
    if (rule.trim() !== "") instructions.push(rule.trim());
  }
  const examples = miam.examples.map((example) => example.trim()).filter((e) => e !== "");
  if (examples.length > 0) {
    instructions.push(EXAMPLES_HEADING, ...examples.map((example) => `- ${example}`));
  }
  const profile: MiamProfile = {
    id: miam.id,
    name: miam.name,
    description: miam.description,
    icon: miam.emoji,
    builtin: miam.builtin,
    instructions,
  };
  if (miam.capabilities !== undefined) profile.capabilities = [...miam.capabilities];
  return profile;
}

export function buildSystemText(profile: MiamProfile): string {
  return [...baseRules, ...profile.instructions, ...capabilityTexts(profile.capabilities)].join(
    "\n",
  );
}

export function wrapUserText(value: string): string {
  return `${USER_TEXT_OPENING}\n${value}\n${USER_TEXT_CLOSING}`;
}

/** The two messages for the model; throws "Texte vide" for a blank text. */
export function composePrompt(value: string, profile: MiamProfile): PromptPair {
  const trimmed = value.trim();
  if (trimmed === "") throw new Error(EMPTY_TEXT_FAILURE);
  return { system: buildSystemText(profile), user: wrapUserText(trimmed) };
}

export function formatPromptExport(pair: PromptPair): string {
  return `=== SYSTEM ===\n${pair.system}\n\n=== USER ===\n${pair.user}\n`;
}

export function promptExportFileName(name: string): string {
  const base = (name.trim() === "" ? "miam" : name.trim()).toLowerCase();
  const slug = base
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
  return `miam-prompt-${slug === "" ? "miam" : slug}.txt`;
}

export type ExportOutcome = "saved" | "cancelled" | "error";

/** Where an exported prompt goes: the host's save dialog, or a browser download. */
export interface PromptExportTarget {
  hostPresent(): boolean;
  chooseSavePath(defaultPath: string): Promise<string | null>;
  writeTextFile(path: string, contents: string): Promise<void>;
  download(fileName: string, contents: string): void;
}

function browserDownload(fileName: string, contents: string): void {
  const blob = new Blob([contents], { type: "text/plain;charset=utf-8" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export const hostExportTarget: PromptExportTarget = {
  hostPresent: isHostPresent,
  chooseSavePath: (defaultPath) =>
    invoke("dialog.save", { defaultPath, filters: [{ name: "Text", extensions: ["txt"] }] }),
  writeTextFile: async (path, contents) => {
    await invoke("fs.write_text_file", { path, contents });
  },
  download: browserDownload,
};

/**
 * Exports the prompt that `miam` composes for `sampleText`. Never throws: every
 * failure of the composition, the dialog or the write is the outcome "error".
 */
export async function exportPrompt(
  miam: Miam,
  sampleText: string,
  target: PromptExportTarget = hostExportTarget,
): Promise<ExportOutcome> {
  try {
    const contents = formatPromptExport(composePrompt(sampleText, toMiamProfile(miam)));
    const fileName = promptExportFileName(miam.name);
    if (!target.hostPresent()) {
      target.download(fileName, contents);
      return "saved";
    }
    const path = await target.chooseSavePath(fileName);
    if (path === null || path === "") return "cancelled";
    await target.writeTextFile(path, contents);
    return "saved";
  } catch {
    return "error";
  }
}
