// Stored data the browser tests start from.

export function settingsStore(theme: "light" | "dark", locale: "fr" | "en") {
  return {
    theme,
    locale,
    launchAtStartup: false,
    selectAllBeforeRewrite: false,
    openaiModel: "gpt-4o-mini",
    openaiApiKey: null,
    openaiKeyConfigured: false,
  };
}

export const customMiams = [
  {
    id: "custom-3f0b6c1e-8c1a-4d7e-9a51-0f2f1c4b7a10",
    emoji: "🚀",
    visual: { kind: "emoji", emoji: "🚀" },
    name: "Le Pitch",
    description: "Courts pitchs percutants",
    promise: "Percutant, en trois phrases",
    color: "#7C3AED",
    mission: "Transforme le texte en pitch de trois phrases.",
    personality: "Énergique",
    skills: [],
    rules: ["Trois phrases au plus"],
    examples: ["« On a un outil » → « Un outil qui change tout. »"],
    builtin: false,
  },
  {
    id: "custom-9d2e4a77-51b3-4c0f-8e6d-2b7c9f1e3a42",
    emoji: "✨",
    visual: { kind: "none" },
    name: "Navy <b>Memo</b>",
    description: "",
    promise: "",
    color: "#1E3A5F",
    mission: "Rédige des mémos nets.",
    personality: "",
    skills: [],
    rules: [],
    examples: [],
    builtin: false,
  },
  {
    id: "custom-5a1c2b3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
    emoji: "✨",
    visual: { kind: "mascot", mascotId: "pirate" },
    name: "Capitaine Crochet qui a un nom beaucoup trop long",
    description: "",
    promise: "Arr! Tout en argot de pirate, moussaillon, et même plus encore",
    color: "#B45309",
    mission: "Réécris comme un pirate.",
    personality: "",
    skills: [],
    rules: [],
    examples: [],
    builtin: false,
  },
];
