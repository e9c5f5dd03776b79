import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "../host/fakeHost";
import { builtinMiams } from "./builtins";
import { createBlankMiam, type Miam } from "./miam";
import {
  buildSystemText,
  composePrompt,
  exportPrompt,
  formatPromptExport,
  type PromptExportTarget,
  promptExportFileName,
  toMiamProfile,
  wrapUserText,
} from "./prompt";

const BASE = [
  "Retourne uniquement le texte transformé.",
  "N'ajoute aucun commentaire, préambule ni explication.",
  "Conserve la langue du texte source, sauf instruction explicite contraire.",
  "Préserve le sens et les informations factuelles du texte source.",
  "N'invente aucun contenu absent du texte source.",
];

const byId = (id: string) => builtinMiams.find((miam) => miam.id === id) as Miam;
const systemLines = (miam: Miam) => buildSystemText(toMiamProfile(miam)).split("\n");

describe("system text", () => {
  it("has fourteen lines for brit", () => {
    expect(systemLines(byId("brit"))).toEqual([
      ...BASE,
      "Traduis ou adapte le texte en anglais britannique naturel et idiomatique.",
      "Proper but witty. The kind of English you'd find in The Economist.",
      "Traduis le texte en conservant le sens et le registre.",
      "Adapte le ton du texte au contexte et au public visé.",
      "Utilise l'orthographe et les expressions britanniques (colour, whilst, etc.).",
      "Conserve le registre du texte source.",
      "Exemples de référence :",
      "- « Je vais m'occuper de ça » → « I'll take care of it »",
      "- « C'est pas mal » → « Not bad at all »",
    ]);
  });

  it("has eight lines for teckos, its capability texts once", () => {
    expect(systemLines(byId("teckos"))).toEqual([
      ...BASE,
      "Reformule clairement le contenu technique.",
      "Préserve intacts les blocs de code, le code inline, les identifiants, les commandes, les chemins, les URLs et les noms techniques.",
      "Préserve la structure Markdown : titres, listes, liens, emphases et blocs de code.",
    ]);
  });

  it("leaves out empty parts", () => {
    const miam: Miam = {
      ...createBlankMiam(),
      name: "Vide",
      mission: "  Reformule.  ",
      personality: "   ",
      rules: ["  ", ""],
      examples: ["   "],
    };
    expect(systemLines(miam)).toEqual([...BASE, "Reformule."]);
  });

  it("appends the texts of capabilities not yet folded", () => {
    const profile = { ...toMiamProfile(createBlankMiam()), capabilities: ["preserveMarkdown"] };
    expect(buildSystemText(profile).split("\n").at(-1)).toBe(
      "Préserve la structure Markdown : titres, listes, liens, emphases et blocs de code.",
    );
  });

  it("builds the profile from the record", () => {
    const pote = byId("pote");
    expect(toMiamProfile(pote)).toEqual({
      id: "pote",
      name: "Le Pote",
      description: "Langage courant, direct et authentique.",
      icon: "😎",
      builtin: true,
      instructions: [
        "Reformule en langage courant, comme on parle entre potes.",
        "Décontracté et spontané. Pas de langue de bois, pas de formules toutes faites.",
        "Réécris le texte en améliorant clarté et fluidité.",
        "Adapte le ton du texte au contexte et au public visé.",
        "Garde le registre familier si le texte source l'est déjà.",
        "Pas de vulgarité gratuite.",
      ],
    });
  });
});

describe("user text and composition", () => {
  it("wraps the trimmed text in the marker lines", () => {
    const pair = composePrompt("  \n Bonjour \n\t ", toMiamProfile(byId("teckos")));
    expect(pair.user.split("\n")).toEqual([
      "--- Texte à transformer ---",
      "Bonjour",
      "--- Fin du texte ---",
    ]);
    expect(pair.system).toBe(buildSystemText(toMiamProfile(byId("teckos"))));
    expect(wrapUserText("a\nb")).toBe("--- Texte à transformer ---\na\nb\n--- Fin du texte ---");
  });

  it("fails with Texte vide on a blank text", () => {
    expect(() => composePrompt(" \n ", toMiamProfile(byId("teckos")))).toThrow("Texte vide");
  });
});

describe("export", () => {
  it("formats the export text", () => {
    expect(formatPromptExport({ system: "S1\nS2", user: "U" })).toBe(
      "=== SYSTEM ===\nS1\nS2\n\n=== USER ===\nU\n",
    );
  });

  it.each([
    ["L'Écrivain du dimanche", "miam-prompt-l-crivain-du-dimanche.txt"],
    ["Le Pote", "miam-prompt-le-pote.txt"],
    ["  ", "miam-prompt-miam.txt"],
    ["?!… «»", "miam-prompt-miam.txt"],
    ["--GPT 4.1--", "miam-prompt-gpt-4-1.txt"],
    ["Renard (copie 2)", "miam-prompt-renard-copie-2.txt"],
  ])("names the file of %j %s", (name, fileName) => {
    expect(promptExportFileName(name)).toBe(fileName);
  });

  function target(overrides: Partial<PromptExportTarget> = {}) {
    const fake = {
      hostPresent: () => true,
      chooseSavePath: vi.fn(async (_name: string) => "/home/u/prompt.txt" as string | null),
      writeTextFile: vi.fn(async (_path: string, _contents: string) => {}),
      download: vi.fn((_name: string, _contents: string) => {}),
    };
    return { fake, target: { ...fake, ...overrides } };
  }
  const pote = byId("pote");

  it("saves through the dialog", async () => {
    const { fake, target: t } = target();
    expect(await exportPrompt(pote, " Salut ", t)).toBe("saved");
    expect(fake.chooseSavePath).toHaveBeenCalledWith("miam-prompt-le-pote.txt");
    const [path, contents] = fake.writeTextFile.mock.calls[0] ?? [];
    expect(path).toBe("/home/u/prompt.txt");
    expect(contents).toBe(formatPromptExport(composePrompt("Salut", toMiamProfile(pote))));
  });

  it.each([
    ["a dismissed dialog", { chooseSavePath: async () => null }, "cancelled"],
    [
      "a failing dialog",
      {
        chooseSavePath: async () => {
          throw new Error("x");
        },
      },
      "error",
    ],
    [
      "a failing write",
      {
        writeTextFile: async () => {
          throw new Error("x");
        },
      },
      "error",
    ],
  ])("reports %s", async (_label, overrides, outcome) => {
    expect(await exportPrompt(pote, "Salut", target(overrides).target)).toBe(outcome);
  });

  it("offers a download outside the host", async () => {
    const { fake, target: t } = target({ hostPresent: () => false });
    expect(await exportPrompt(pote, "Salut", t)).toBe("saved");
    expect(fake.download).toHaveBeenCalledWith("miam-prompt-le-pote.txt", expect.any(String));
    expect(fake.chooseSavePath).not.toHaveBeenCalled();
  });

  it("downloads a UTF-8 text file in a plain browser", async () => {
    const blobs: Blob[] = [];
    const createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return "blob:x";
    });
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL, revokeObjectURL: vi.fn() }));
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicked.push(this.download);
    });
    expect(await exportPrompt(pote, "Salut")).toBe("saved");
    expect(clicked).toEqual(["miam-prompt-le-pote.txt"]);
    expect(blobs[0]?.type).toBe("text/plain;charset=utf-8");
    expect(await blobs[0]?.text()).toContain("--- Texte à transformer ---\nSalut\n");
    click.mockRestore();
    vi.unstubAllGlobals();
  });

  describe("through the host", () => {
    afterEach(removeFakeHost);

    it("asks the save dialog with the Text filter, then writes the chosen file", async () => {
      const host = installFakeHost();
      host.override("dialog.save", () => "/home/u/Documents/le-pote.txt");
      host.override("fs.write_text_file", () => null);
      expect(await exportPrompt(pote, "Salut")).toBe("saved");
      expect(host.calls).toEqual([
        {
          command: "dialog.save",
          args: {
            defaultPath: "miam-prompt-le-pote.txt",
            filters: [{ name: "Text", extensions: ["txt"] }],
          },
        },
        {
          command: "fs.write_text_file",
          args: {
            path: "/home/u/Documents/le-pote.txt",
            contents: formatPromptExport(composePrompt("Salut", toMiamProfile(pote))),
          },
        },
      ]);
    });

    it.each([
      ["a dismissed dialog", () => null, "cancelled"],
      ["a refused write", () => "/home/u/x.txt", "error"],
    ])("reports %s", async (_label, answer, outcome) => {
      const host = installFakeHost();
      host.override("dialog.save", answer);
      host.override("fs.write_text_file", () => {
        throw new Error("Chemin non choisi dans la boîte d'enregistrement : /etc/passwd");
      });
      expect(await exportPrompt(pote, "Salut")).toBe(outcome);
    });
  });
});
