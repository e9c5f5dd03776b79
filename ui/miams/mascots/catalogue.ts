// The shell draws avatars with ./avatar alone; this catalogue (labels, search
// words) is for the avatar picker and comes with the editor's code.
export { avatarInitial, type MascotSize, mascotImage, resolveAvatar } from "./avatar";

export type MascotCategory = "pro" | "tech" | "creative" | "lang" | "rp" | "misc";

export interface Mascot {
  id: string;
  label: { fr: string; en: string };
  category: MascotCategory;
  tags: readonly [string, string, string];
  searchLabel: string;
  grid: { row: number; col: number };
  builtinMiamId?: string;
}

export interface MascotCatalogue {
  mascots: readonly Mascot[];
}

export const mascotCatalogue: MascotCatalogue = {
  mascots: [
    {
      id: "teckos",
      label: { fr: "Le dev", en: "The dev" },
      category: "tech",
      tags: ["code", "tech", "hoodie"],
      searchLabel: "teckos dev hoodie programmer",
      grid: { row: 1, col: 1 },
      builtinMiamId: "teckos",
    },
    {
      id: "costard",
      label: { fr: "Le costard", en: "The executive" },
      category: "pro",
      tags: ["business", "pro", "suit"],
      searchLabel: "costard executive suit briefcase",
      grid: { row: 1, col: 2 },
      builtinMiamId: "costard",
    },
    {
      id: "brit",
      label: { fr: "Le british", en: "The Brit" },
      category: "lang",
      tags: ["english", "uk", "language"],
      searchLabel: "brit british english union jack tea",
      grid: { row: 1, col: 3 },
      builtinMiamId: "brit",
    },
    {
      id: "avocat",
      label: { fr: "L'avocat", en: "The lawyer" },
      category: "pro",
      tags: ["legal", "law", "justice"],
      searchLabel: "avocat lawyer judge scales justice",
      grid: { row: 1, col: 4 },
      builtinMiamId: "avocat",
    },
    {
      id: "historien",
      label: { fr: "L'explorateur", en: "The explorer" },
      category: "misc",
      tags: ["history", "explorer", "scroll"],
      searchLabel: "historien explorer history scroll safari",
      grid: { row: 1, col: 5 },
      builtinMiamId: "historien",
    },
    {
      id: "pote",
      label: { fr: "Le pote", en: "The buddy" },
      category: "misc",
      tags: ["casual", "friendly", "urban"],
      searchLabel: "pote buddy casual cap friendly",
      grid: { row: 1, col: 6 },
      builtinMiamId: "pote",
    },
    {
      id: "romantic",
      label: { fr: "La romantique", en: "The romantic" },
      category: "misc",
      tags: ["heart", "warm", "friendly"],
      searchLabel: "romantic heart influencer pink",
      grid: { row: 1, col: 7 },
    },
    {
      id: "scientist",
      label: { fr: "Le scientifique", en: "The scientist" },
      category: "tech",
      tags: ["science", "lab", "research"],
      searchLabel: "scientist lab coat flask research",
      grid: { row: 2, col: 1 },
    },
    {
      id: "academic",
      label: { fr: "L'érudit", en: "The scholar" },
      category: "pro",
      tags: ["academic", "book", "study"],
      searchLabel: "academic scholar book glasses bow tie",
      grid: { row: 2, col: 2 },
    },
    {
      id: "pirate",
      label: { fr: "Le pirate", en: "The pirate" },
      category: "rp",
      tags: ["pirate", "adventure", "rp"],
      searchLabel: "pirate hat adventure rp",
      grid: { row: 2, col: 3 },
    },
    {
      id: "press-agent",
      label: { fr: "Le communicant", en: "The press agent" },
      category: "pro",
      tags: ["press", "media", "communication"],
      searchLabel: "press agent reporter media microphone",
      grid: { row: 2, col: 4 },
    },
    {
      id: "vintage-writer",
      label: { fr: "L'écrivain", en: "The writer" },
      category: "creative",
      tags: ["writer", "typewriter", "literature"],
      searchLabel: "writer vintage typewriter beret author",
      grid: { row: 2, col: 5 },
    },
    {
      id: "beauty-artist",
      label: { fr: "L'artiste", en: "The artist" },
      category: "creative",
      tags: ["art", "palette", "creative"],
      searchLabel: "artist palette paint creative beret",
      grid: { row: 2, col: 6 },
    },
    {
      id: "angelic",
      label: { fr: "La fée", en: "The fairy" },
      category: "misc",
      tags: ["fairy", "sparkle", "gentle"],
      searchLabel: "angelic fairy sparkles gentle blonde",
      grid: { row: 2, col: 7 },
    },
    {
      id: "detective",
      label: { fr: "Le détective", en: "The detective" },
      category: "pro",
      tags: ["detective", "investigation", "sherlock"],
      searchLabel: "detective magnifying glass sherlock hat",
      grid: { row: 3, col: 1 },
    },
    {
      id: "accountant",
      label: { fr: "Le comptable", en: "The accountant" },
      category: "pro",
      tags: ["finance", "accounting", "numbers"],
      searchLabel: "accountant calculator coins visor finance",
      grid: { row: 3, col: 2 },
    },
    {
      id: "inspiration",
      label: { fr: "L'inspiré", en: "The inspired" },
      category: "creative",
      tags: ["idea", "creative", "lightbulb"],
      searchLabel: "inspiration lightbulb idea creative",
      grid: { row: 3, col: 3 },
    },
    {
      id: "organizer",
      label: { fr: "L'organisateur", en: "The organizer" },
      category: "pro",
      tags: ["checklist", "manager", "productivity"],
      searchLabel: "organizer checklist manager productivity",
      grid: { row: 3, col: 4 },
    },
    {
      id: "zen",
      label: { fr: "Le zen", en: "The zen one" },
      category: "misc",
      tags: ["zen", "calm", "meditation"],
      searchLabel: "zen meditation calm stones peaceful",
      grid: { row: 3, col: 5 },
    },
    {
      id: "globe-speaker",
      label: { fr: "Le diplomate", en: "The diplomat" },
      category: "lang",
      tags: ["globe", "international", "culture"],
      searchLabel: "diplomat globe international culture language",
      grid: { row: 3, col: 6 },
    },
    {
      id: "royal",
      label: { fr: "Le royal", en: "The royal" },
      category: "rp",
      tags: ["royal", "crown", "rp"],
      searchLabel: "royal crown queen king scepter rp",
      grid: { row: 3, col: 7 },
    },
    {
      id: "qa-debugger",
      label: { fr: "Le testeur", en: "The QA tester" },
      category: "tech",
      tags: ["qa", "debug", "testing"],
      searchLabel: "qa debugger bug magnifying glass testing",
      grid: { row: 4, col: 1 },
    },
    {
      id: "translator",
      label: { fr: "Le traducteur", en: "The translator" },
      category: "lang",
      tags: ["translate", "language", "bilingual"],
      searchLabel: "translator language speech bubbles bilingual",
      grid: { row: 4, col: 2 },
    },
    {
      id: "creative-sketch",
      label: { fr: "Le concepteur", en: "The concept designer" },
      category: "creative",
      tags: ["sketch", "concept", "notepad"],
      searchLabel: "creative sketch notepad lightbulb concept",
      grid: { row: 4, col: 3 },
    },
    {
      id: "reviewer",
      label: { fr: "Le critique", en: "The critic" },
      category: "pro",
      tags: ["review", "stars", "feedback"],
      searchLabel: "reviewer critic stars feedback plaque",
      grid: { row: 4, col: 4 },
    },
    {
      id: "knight",
      label: { fr: "Le chevalier", en: "The knight" },
      category: "rp",
      tags: ["knight", "sword", "fantasy"],
      searchLabel: "knight sword shield helmet fantasy rp",
      grid: { row: 4, col: 5 },
    },
    {
      id: "futuristic",
      label: { fr: "Le futuriste", en: "The futurist" },
      category: "tech",
      tags: ["cyber", "future", "tech"],
      searchLabel: "futuristic cyber goggles hologram tech gamer",
      grid: { row: 4, col: 6 },
    },
    {
      id: "hacker",
      label: { fr: "Le hacker", en: "The hacker" },
      category: "tech",
      tags: ["hacker", "security", "code"],
      searchLabel: "hacker hood green skull laptop security",
      grid: { row: 4, col: 7 },
    },
    {
      id: "ninja",
      label: { fr: "Le ninja", en: "The ninja" },
      category: "rp",
      tags: ["ninja", "stealth", "rp"],
      searchLabel: "ninja shinobi swords stealth rp",
      grid: { row: 5, col: 1 },
    },
    {
      id: "warrior",
      label: { fr: "Le guerrier", en: "The warrior" },
      category: "rp",
      tags: ["warrior", "helmet", "rp"],
      searchLabel: "warrior roman helmet sword rp",
      grid: { row: 5, col: 2 },
    },
    {
      id: "witch",
      label: { fr: "Le sorcier", en: "The wizard" },
      category: "rp",
      tags: ["wizard", "magic", "rp"],
      searchLabel: "witch wizard cauldron magic hat rp",
      grid: { row: 5, col: 3 },
    },
    {
      id: "vampire",
      label: { fr: "Le vampire", en: "The vampire" },
      category: "rp",
      tags: ["vampire", "gothic", "rp"],
      searchLabel: "vampire fangs cape blood rp",
      grid: { row: 5, col: 4 },
    },
    {
      id: "goth",
      label: { fr: "Le goth", en: "The goth" },
      category: "rp",
      tags: ["goth", "dark", "rp"],
      searchLabel: "goth chains collar dark rp",
      grid: { row: 5, col: 5 },
    },
    {
      id: "officer",
      label: { fr: "L'officier", en: "The officer" },
      category: "rp",
      tags: ["officer", "uniform", "rp"],
      searchLabel: "officer police uniform authority rp",
      grid: { row: 5, col: 6 },
    },
    {
      id: "clown",
      label: { fr: "Le clown", en: "The clown" },
      category: "rp",
      tags: ["clown", "fun", "rp"],
      searchLabel: "clown afro red nose bow tie fun rp",
      grid: { row: 5, col: 7 },
    },
  ],
};

export const mascots: readonly Mascot[] = mascotCatalogue.mascots;

/** The categories in the picker's order, after its "all" choice. */
export const mascotCategories: readonly MascotCategory[] = [
  "pro",
  "tech",
  "creative",
  "lang",
  "rp",
  "misc",
];

/** The emoji the avatar picker offers. */
export const avatarEmojis: readonly string[] = [
  "✨",
  "🤓",
  "💼",
  "🇬🇧",
  "\u2696\uFE0F",
  "\u{1F3DB}\uFE0F",
  "😎",
  "📝",
  "🎯",
  "🔥",
  "💡",
  "🚀",
];

export function mascotLabel(mascot: Mascot, locale: "fr" | "en"): string {
  return mascot.label[locale];
}

export function mascotsInCategory(category: MascotCategory): Mascot[] {
  return mascots.filter((mascot) => mascot.category === category);
}

function searchText(mascot: Mascot): string {
  return [mascot.id, mascot.searchLabel, mascot.label.fr, mascot.label.en, ...mascot.tags]
    .join(" ")
    .toLowerCase();
}

/** The entries the picker shows; both languages are always searched. */
export function searchMascots(
  query: string,
  _locale?: "fr" | "en",
  category?: MascotCategory,
): Mascot[] {
  const needle = query.trim().toLowerCase();
  const base = category ? mascotsInCategory(category) : [...mascots];
  if (needle === "") return base;
  return base.filter((mascot) => searchText(mascot).includes(needle));
}

export function mascotForBuiltin(miamId: string): string | undefined {
  return mascots.find((mascot) => mascot.builtinMiamId === miamId)?.id;
}
