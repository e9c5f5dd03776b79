import type { Miam, MiamVisual } from "../miam";
import { isEmojiText, isValidVisual } from "../miam";

export type MascotSize = "sm" | "md" | "lg";

// Each size folder holds one PNG per mascot id; the build gives each a hashed address.
const imageFiles: Record<MascotSize, Record<string, string>> = {
  sm: import.meta.glob<string>("./sm/*.png", { eager: true, query: "?url", import: "default" }),
  md: import.meta.glob<string>("./md/*.png", { eager: true, query: "?url", import: "default" }),
  lg: import.meta.glob<string>("./lg/*.png", { eager: true, query: "?url", import: "default" }),
};

// The official MIAMs wear the mascot of the same id (the catalogue's `builtinMiamId`).
const officialMascots: readonly string[] = [
  "teckos",
  "costard",
  "brit",
  "avocat",
  "historien",
  "pote",
];

/** The address of a mascot's image, or "" for an id outside the catalogue. */
export function mascotImage(id: string, size: MascotSize): string {
  const path = `./${size}/${id}.png`;
  return Object.hasOwn(imageFiles[size], path) ? (imageFiles[size][path] ?? "") : "";
}

/** The visual a MIAM actually shows; the official MIAMs always show their mascot. */
export function resolveAvatar(miam: Miam): MiamVisual {
  const linked = miam.builtin && officialMascots.includes(miam.id) ? miam.id : undefined;
  if (isValidVisual(miam.visual)) {
    if (linked !== undefined && miam.visual.kind !== "mascot") {
      return { kind: "mascot", mascotId: linked };
    }
    return miam.visual;
  }
  if (linked !== undefined) return { kind: "mascot", mascotId: linked };
  if (isEmojiText(miam.emoji)) return { kind: "emoji", emoji: miam.emoji };
  return { kind: "none" };
}

/** The first character of the trimmed name, upper-cased, or "?". */
export function avatarInitial(name: string): string {
  const first = Array.from(name.trim())[0];
  return first === undefined ? "?" : first.toUpperCase();
}
