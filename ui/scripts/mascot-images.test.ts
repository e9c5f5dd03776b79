/// <reference types="vite/client" />
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { mascots } from "../miams/mascots/catalogue";
import { MASCOT_IDS, mascotSvg } from "./mascot-art.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "miams", "mascots");
const sizes = { sm: 32, md: 64, lg: 128 } as const;
const ids = mascots.map((m) => m.id);

// Width, height, bit depth and colour type from a PNG's IHDR chunk.
function pngHeader(bytes: Buffer) {
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]));
  expect(bytes.toString("latin1", 12, 16)).toBe("IHDR");
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    bitDepth: bytes[24],
    colourType: bytes[25],
  };
}

describe("mascot images", () => {
  it("draws exactly the catalogue's mascots, in its order", () => {
    expect([...MASCOT_IDS]).toEqual(ids);
  });

  it.each(Object.entries(sizes))("has one RGBA PNG per mascot in %s at %i px", (dir, px) => {
    const files = readdirSync(join(root, dir)).sort();
    expect(files).toEqual(ids.map((id) => `${id}.png`).sort());
    for (const id of ids) {
      const header = pngHeader(readFileSync(join(root, dir, `${id}.png`)));
      expect({ id, ...header }).toEqual({ id, width: px, height: px, bitDepth: 8, colourType: 6 });
    }
  });

  it("keeps the committed SVG sources in step with the generator", () => {
    for (const id of ids) {
      expect(readFileSync(join(root, "src", `${id}.svg`), "utf8"), id).toBe(mascotSvg(id));
    }
  });

  it("keeps the sources self-contained vector art", () => {
    for (const id of ids) {
      const svg = mascotSvg(id);
      expect(svg, id).not.toMatch(/<image|<text|href=|data:/);
      expect(svg, id).toMatch(/<radialGradient/);
    }
  });

  it("refuses an id outside the catalogue", () => {
    expect(() => mascotSvg("dragon")).toThrow(/unknown mascot/);
  });
});
