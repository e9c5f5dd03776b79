import { describe, expect, it } from "vitest";
import { builtinMiams } from "../builtins";
import { createBlankMiam, duplicateMiam, type Miam } from "../miam";
import {
  avatarEmojis,
  avatarInitial,
  mascotCategories,
  mascotForBuiltin,
  mascotImage,
  mascotLabel,
  mascots,
  mascotsInCategory,
  resolveAvatar,
  searchMascots,
} from "./catalogue";

const ids = (list: readonly { id: string }[]) => list.map((entry) => entry.id);

describe("catalogue", () => {
  it("holds 35 mascots row by row on the 5 × 7 sheet", () => {
    expect(mascots).toHaveLength(35);
    mascots.forEach((mascot, index) => {
      expect(mascot.grid).toEqual({ row: Math.floor(index / 7) + 1, col: (index % 7) + 1 });
      expect(mascot.tags).toHaveLength(3);
    });
    expect(new Set(ids(mascots)).size).toBe(35);
  });

  it("links the six official MIAMs to their mascots", () => {
    for (const miam of builtinMiams) expect(mascotForBuiltin(miam.id)).toBe(miam.id);
    expect(mascots.filter((m) => m.builtinMiamId !== undefined)).toHaveLength(6);
    expect(mascotForBuiltin("romantic")).toBeUndefined();
  });

  it("draws each official MIAM with the mascot the catalogue links to it, and no other MIAM so", () => {
    for (const miam of builtinMiams) {
      const shown = resolveAvatar({ ...miam, visual: { kind: "none" } });
      expect(shown).toEqual({ kind: "mascot", mascotId: mascotForBuiltin(miam.id) });
    }
    // A custom MIAM or a stray official-looking record keeps its own visual.
    const romantic = {
      ...builtinMiams[0],
      id: "romantic",
      visual: { kind: "none" as const },
    } as Miam;
    expect(resolveAvatar(romantic)).toEqual({ kind: "none" });
  });

  it("offers the categories and emoji in order", () => {
    expect(mascotCategories).toEqual(["pro", "tech", "creative", "lang", "rp", "misc"]);
    expect(avatarEmojis).toEqual([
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
    ]);
  });

  it.each([
    ["historien", "fr", "L'explorateur"],
    ["historien", "en", "The explorer"],
    ["angelic", "fr", "La fée"],
    ["qa-debugger", "en", "The QA tester"],
  ] as const)("labels %s in %s as %s", (id, locale, label) => {
    const mascot = mascots.find((m) => m.id === id);
    expect(mascot && mascotLabel(mascot, locale)).toBe(label);
  });

  it("has no image address for an id outside the catalogue", () => {
    for (const id of ["dragon", "", "__proto__", "../lg/teckos", "sm/teckos"]) {
      expect(mascotImage(id, "md"), id).toBe("");
    }
  });

  it("finds an image of every mascot in every size", () => {
    for (const size of ["sm", "md", "lg"] as const) {
      const addresses = mascots.map((mascot) => mascotImage(mascot.id, size));
      for (const [index, address] of addresses.entries()) {
        expect(address, `${mascots[index]?.id} ${size}`).toMatch(
          new RegExp(`/${size}/[^/]+\\.png$`),
        );
      }
      expect(new Set(addresses).size).toBe(35);
    }
  });
});

describe("searchMascots", () => {
  it.each([
    ["jack", undefined, ["brit"]],
    ["Détective", undefined, ["detective"]],
    ["  DÉTECTIVE ", "pro", ["detective"]],
    ["rp", "misc", []],
    ["lawyer", undefined, ["avocat"]],
    ["explorateur", undefined, ["historien"]],
    ["", "lang", ["brit", "globe-speaker", "translator"]],
    ["   ", "lang", ["brit", "globe-speaker", "translator"]],
    ["zzz", undefined, []],
  ] as const)("%j in %s", (query, category, expected) => {
    expect(ids(searchMascots(query, "fr", category))).toEqual(expected);
    expect(ids(searchMascots(query, "en", category))).toEqual(expected);
  });

  it("finds the ten rp entries across all categories", () => {
    const found = searchMascots("rp", "en");
    expect(ids(found)).toEqual(ids(mascotsInCategory("rp")));
    expect(found).toHaveLength(10);
  });

  it("gives the whole catalogue for an empty query", () => {
    expect(ids(searchMascots("", "fr"))).toEqual(ids(mascots));
  });
});

describe("avatars", () => {
  const customMiam = (fields: Partial<Miam>): Miam => ({
    ...createBlankMiam(),
    name: "élodie",
    mission: "m",
    ...fields,
  });

  it.each([
    [
      "a mascot outside the catalogue",
      { visual: { kind: "mascot", mascotId: "dragon" } },
      { kind: "mascot", mascotId: "dragon" },
    ],
    [
      "no valid visual with an emoji",
      { visual: { kind: "mascot", mascotId: " " }, emoji: "😎" },
      { kind: "emoji", emoji: "😎" },
    ],
    [
      "no valid visual with a letter",
      { visual: { kind: "emoji", emoji: "x" }, emoji: "x" },
      { kind: "none" },
    ],
    ["an initial badge", { visual: { kind: "none" } }, { kind: "none" }],
    ["an emoji", { visual: { kind: "emoji", emoji: "🚀" } }, { kind: "emoji", emoji: "🚀" }],
  ] as const)("resolves %s", (_label, fields, expected) => {
    expect(resolveAvatar(customMiam(fields as Partial<Miam>))).toEqual(expected);
  });

  it("always shows an official MIAM's mascot", () => {
    const pote = builtinMiams[5] as Miam;
    expect(resolveAvatar({ ...pote, visual: { kind: "emoji", emoji: "🚀" } })).toEqual({
      kind: "mascot",
      mascotId: "pote",
    });
    expect(resolveAvatar({ ...pote, visual: { kind: "bogus" } as never })).toEqual({
      kind: "mascot",
      mascotId: "pote",
    });
  });

  it("shows a duplicate of pote with its own visual", () => {
    const copy = duplicateMiam(builtinMiams[5] as Miam, []);
    expect(resolveAvatar({ ...copy })).toEqual({ kind: "mascot", mascotId: "pote" });
    expect(resolveAvatar({ ...copy, visual: { kind: "none" } })).toEqual({ kind: "none" });
  });

  it.each([
    ["élodie", "É"],
    ["  zoé ", "Z"],
    ["🦊 Renard", "🦊"],
    ["   ", "?"],
    ["", "?"],
  ])("initial of %j is %s", (name, initial) => {
    expect(avatarInitial(name)).toBe(initial);
  });
});
