#!/usr/bin/env node
// Writes the mascot SVG sources and renders each to PNG (RGBA, 8 bits per
// channel) at 32, 64 and 128 px into miams/mascots/{sm,md,lg}/<id>.png.
//
//   node scripts/render-mascots.mjs                 # sources + PNGs
//   node scripts/render-mascots.mjs --sheet /tmp/x  # also contact sheets there
//   node scripts/render-mascots.mjs --fast          # plain renders, for quick looks while drawing
//
// Needs rsvg-convert (librsvg2-bin), pngquant, ImageMagick, optipng and advpng
// (advancecomp); montage
// (ImageMagick) draws the contact sheets. The PNGs are committed, so the UI
// build itself needs none of these.

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { MASCOT_IDS, mascotSvg } from "./mascot-art.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "miams", "mascots");
const SIZES = { sm: 32, md: 64, lg: 128 };

const has = (tool) => {
  try {
    execFileSync(tool, ["--version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
};

function render() {
  const fast = process.argv.includes("--fast");
  const tools = fast
    ? ["rsvg-convert"]
    : ["rsvg-convert", "pngquant", "convert", "optipng", "advpng"];
  const missing = tools.filter((t) => !has(t));
  if (missing.length > 0) {
    console.error(
      `missing: ${missing.join(", ")} (Debian: librsvg2-bin pngquant imagemagick optipng advancecomp)`,
    );
    process.exit(1);
  }
  mkdirSync(join(root, "src"), { recursive: true });
  for (const dir of Object.keys(SIZES)) mkdirSync(join(root, dir), { recursive: true });
  const tmp = mkdtempSync(join(tmpdir(), "mascots-"));

  for (const id of MASCOT_IDS) {
    const svgPath = join(root, "src", `${id}.svg`);
    writeFileSync(svgPath, mascotSvg(id));
    for (const [dir, px] of Object.entries(SIZES)) {
      const out = join(root, dir, `${id}.png`);
      if (fast) {
        execFileSync("rsvg-convert", [
          "-w",
          `${px}`,
          "-h",
          `${px}`,
          "-f",
          "png",
          "-o",
          out,
          svgPath,
        ]);
        continue;
      }
      const raw = join(tmp, "raw.png");
      const quant = join(tmp, "quant.png");
      execFileSync("rsvg-convert", ["-w", `${px}`, "-h", `${px}`, "-f", "png", "-o", raw, svgPath]);
      // 128 colours without dithering cannot be told from the original at these
      // sizes, even at 2x, and take a quarter off the page; the result is widened
      // back to RGBA 8-bit, which is what the images are specified as.
      execFileSync("pngquant", [
        "--force",
        "--nofs",
        "--speed",
        "1",
        "--strip",
        "--output",
        quant,
        "128",
        raw,
      ]);
      execFileSync("convert", [quant, "-strip", `PNG32:${out}`]);
      // -nx keeps the RGBA colour type; -strip drops ancillary chunks.
      execFileSync("optipng", ["-quiet", "-o5", "-nx", "-strip", "all", out]);
      // The same filters, deflated again with zopfli: about 5% less.
      execFileSync("advpng", ["--quiet", "-z", "-4", out]);
    }
  }
  rmSync(tmp, { recursive: true, force: true });
  let total = 0;
  for (const dir of Object.keys(SIZES)) {
    for (const f of readdirSync(join(root, dir))) total += statSync(join(root, dir, f)).size;
  }
  console.log(`${MASCOT_IDS.length} mascots, ${MASCOT_IDS.length * 3} PNGs, ${total} bytes`);
}

// Contact sheets: every mascot at 64 and 128 px on a light and a dark ground,
// plus the 32 px row-up, for looking the family over.
function sheets(dir) {
  mkdirSync(dir, { recursive: true });
  const grounds = { light: "#f4f5f8", dark: "#1d2130" };
  for (const [name, px] of [
    ["sm", 32],
    ["md", 64],
    ["lg", 128],
  ]) {
    for (const [ground, colour] of Object.entries(grounds)) {
      const files = MASCOT_IDS.map((id) => join(root, name, `${id}.png`));
      execFileSync("montage", [
        ...files,
        "-tile",
        "7x5",
        "-geometry",
        `${px}x${px}+${Math.max(6, px / 8)}+${Math.max(6, px / 8)}`,
        "-background",
        colour,
        join(dir, `mascots-${name}-${ground}.png`),
      ]);
    }
  }
  console.log(`contact sheets in ${dir}`);
}

render();
const at = process.argv.indexOf("--sheet");
if (at !== -1) sheets(process.argv[at + 1] ?? "/tmp/mascot-sheets");
