// Vector sources of the 35 mascots. Every mascot is the same egg-shaped body
// (base layers below) dressed with its own clothes, headwear and props, so the
// whole set stays one family. Drawn on a 128 × 128 canvas; shapes are kept
// bold because the images are shown as small as 32 px.
// No text elements: glyphs are drawn as paths so rendering needs no fonts.

const hexToRgb = (h) => [1, 3, 5].map((i) => Number.parseInt(h.slice(i, i + 2), 16));
const mix = (h, target, k) => {
  const a = hexToRgb(h);
  const b = hexToRgb(target);
  return `#${a
    .map((v, i) =>
      Math.round(v + (b[i] - v) * k)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
};
const light = (h, k) => mix(h, "#ffffff", k);
const dark = (h, k) => mix(h, "#000000", k);

// The body: an egg, narrow at the top, widest two thirds down.
export const EGG =
  "M64 29C85 29 100 56 100 82C100 104 85 118 64 118C43 118 28 104 28 82C28 56 43 29 64 29Z";
const HAND_L = [27, 97];
const HAND_R = [101, 97];
const EYE_L = [53, 66];
const EYE_R = [75, 66];

// Collects the gradients one image needs; each colour gets a lit top and a
// darker bottom so flat shapes read as volumes.
class Paint {
  constructor() {
    this.defs = new Map();
  }
  lin(c) {
    const id = `l${c.slice(1)}`;
    if (!this.defs.has(id)) {
      this.defs.set(
        id,
        `<linearGradient id="${id}" x1="0" y1="0" x2="0.3" y2="1"><stop offset="0" stop-color="${light(c, 0.32)}"/><stop offset="0.55" stop-color="${c}"/><stop offset="1" stop-color="${dark(c, 0.22)}"/></linearGradient>`,
      );
    }
    return `url(#${id})`;
  }
  rad(c) {
    const id = `r${c.slice(1)}`;
    if (!this.defs.has(id)) {
      this.defs.set(
        id,
        `<radialGradient id="${id}" cx="0.36" cy="0.3" r="0.78"><stop offset="0" stop-color="${light(c, 0.55)}"/><stop offset="0.5" stop-color="${c}"/><stop offset="1" stop-color="${dark(c, 0.3)}"/></radialGradient>`,
      );
    }
    return `url(#${id})`;
  }
  // Fill with a vertical light-to-dark gradient and a darker rim of the same hue.
  f(c, sw = 1.4) {
    return `fill="${this.lin(c)}" stroke="${dark(c, 0.45)}" stroke-width="${sw}" stroke-linejoin="round"`;
  }
  // Same with a spherical light, for round things.
  r(c, sw = 1.4) {
    return `fill="${this.rad(c)}" stroke="${dark(c, 0.45)}" stroke-width="${sw}" stroke-linejoin="round"`;
  }
}

const line = (c, w) =>
  `fill="none" stroke="${c}" stroke-width="${w}" stroke-linecap="round" stroke-linejoin="round"`;

// The halo filter lays a faint light outline around the figure so dark outfits
// stay distinct on the dark theme; on light grounds it cannot be seen.
const BASE_DEFS = `<radialGradient id="body" cx="0.38" cy="0.3" r="0.8"><stop offset="0" stop-color="#ffffff"/><stop offset="0.5" stop-color="#f5f6fa"/><stop offset="1" stop-color="#c9cfdc"/></radialGradient>
<radialGradient id="shade" cx="0.4" cy="0.32" r="0.76"><stop offset="0.58" stop-color="#1c2440" stop-opacity="0"/><stop offset="1" stop-color="#1c2440" stop-opacity="0.26"/></radialGradient>
<radialGradient id="ground" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#1c2033" stop-opacity="0.34"/><stop offset="1" stop-color="#1c2033" stop-opacity="0"/></radialGradient>
<radialGradient id="cheek" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#ff7f9a" stop-opacity="0.75"/><stop offset="1" stop-color="#ff7f9a" stop-opacity="0"/></radialGradient>
<radialGradient id="gloss" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#ffffff" stop-opacity="0.95"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/></radialGradient>
<filter id="halo" x="-10%" y="-10%" width="120%" height="120%"><feMorphology in="SourceAlpha" operator="dilate" radius="1.5"/><feGaussianBlur stdDeviation="0.35"/><feColorMatrix type="matrix" values="0 0 0 0 1  0 0 0 0 1  0 0 0 0 1  0 0 0 0.5 0"/><feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge></filter>
<clipPath id="egg"><path d="${EGG}"/></clipPath>`;

// ---------------------------------------------------------------- face parts

function eyes(kind = "open") {
  const [lx, ly] = EYE_L;
  const [rx, ry] = EYE_R;
  const open = (x, y) =>
    `<ellipse cx="${x}" cy="${y}" rx="4.6" ry="6" fill="#232838"/><circle cx="${x + 1.5}" cy="${y - 2.2}" r="1.8" fill="#fff"/>`;
  const closed = (x, y) =>
    `<path d="M${x - 5} ${y + 1}Q${x} ${y - 5} ${x + 5} ${y + 1}" ${line("#232838", 2.6)}/>`;
  if (kind === "closed") return closed(lx, ly) + closed(rx, ry);
  if (kind === "calm")
    return [lx, rx]
      .map(
        (x) =>
          `<path d="M${x - 5} ${ly - 1}Q${x} ${ly + 4} ${x + 5} ${ly - 1}" ${line("#232838", 2.6)}/>`,
      )
      .join("");
  if (kind === "wink") return open(lx, ly) + closed(rx, ry);
  if (kind === "lashes")
    return (
      open(lx, ly) +
      open(rx, ry) +
      `<path d="M${lx - 4} ${ly - 5}l-3 -2.5M${rx + 4} ${ry - 5}l3 -2.5" ${line("#232838", 1.8)}/>`
    );
  if (kind === "liner")
    return (
      open(lx, ly) +
      open(rx, ry) +
      `<path d="M${lx - 6} ${ly - 4}Q${lx} ${ly - 9} ${lx + 5} ${ly - 5}M${rx - 5} ${ry - 5}Q${rx} ${ry - 9} ${rx + 6} ${ry - 4}" ${line("#232838", 2.4)}/>`
    );
  return open(lx, ly) + open(rx, ry);
}

function mouth(kind = "smile") {
  switch (kind) {
    case "grin":
      return `<path d="M57 75Q64 76 71 75Q70 84 64 84Q58 84 57 75Z" fill="#7a2a3a" stroke="#232838" stroke-width="1.6" stroke-linejoin="round"/><path d="M60 81Q64 79 68 81Q66 83.5 64 83.5Q62 83.5 60 81Z" fill="#ff8a9a"/>`;
    case "fangs":
      return `<path d="M57 75Q64 82 71 75" ${line("#232838", 2.4)}/><path d="M59.5 77L61 81.5L62.5 78.2ZM65.5 78.2L67 81.5L68.5 77Z" fill="#fff" stroke="#232838" stroke-width="0.9" stroke-linejoin="round"/>`;
    case "dark":
      return `<path d="M57.5 75.5Q64 81 70.5 75.5Q64 78 57.5 75.5Z" fill="#4c1d5f" stroke="#3b0f4a" stroke-width="2.2" stroke-linejoin="round"/>`;
    case "clown":
      return `<path d="M52 74Q64 90 76 74" fill="none" stroke="#e11d48" stroke-width="5" stroke-linecap="round"/><path d="M53 74Q64 88 75 74" ${line("#232838", 2.4)}/>`;
    case "small":
      return `<path d="M60 76Q64 79 68 76" ${line("#232838", 2.4)}/>`;
    default:
      return `<path d="M57 75Q64 82 71 75" ${line("#232838", 2.6)}/>`;
  }
}

const cheeks = () =>
  `<ellipse cx="44" cy="75" rx="6" ry="3.8" fill="url(#cheek)"/><ellipse cx="84" cy="75" rx="6" ry="3.8" fill="url(#cheek)"/>`;

// ---------------------------------------------------------------- shared props

const hand = ([x, y]) =>
  `<ellipse cx="${x}" cy="${y}" rx="7.2" ry="6.6" fill="url(#body)" stroke="#a9b1c2" stroke-width="1.3"/>`;

// A fountain pen held in a hand: barrel towards the hand, gold nib up and out.
function pen(p, side = "r", barrel = "#1f2a44", nibColor = "#f2b632") {
  const [x, y] = side === "r" ? HAND_R : HAND_L;
  const angle = side === "r" ? -62 : -118;
  return `<g transform="translate(${x} ${y}) rotate(${angle})">
<rect x="-17" y="-3.8" width="29" height="7.6" rx="3.8" ${p.f(barrel, 1.2)}/>
<rect x="-5" y="-3.9" width="2.6" height="7.8" fill="${nibColor}"/>
<rect x="-15" y="-5.6" width="11" height="2.2" rx="1.1" fill="${nibColor}"/>
<rect x="11" y="-3" width="4.5" height="6" fill="#20232e"/>
<path d="M15.5 -3.2L27 0L15.5 3.2Z" ${p.f(nibColor, 1)}/>
<path d="M19 0H25.5" stroke="#5a4210" stroke-width="0.9"/>
</g>`;
}

function star(cx, cy, r, fillAttrs) {
  const pts = [];
  for (let i = 0; i < 10; i++) {
    const rr = i % 2 === 0 ? r : r * 0.48;
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    pts.push(`${(cx + rr * Math.cos(a)).toFixed(1)} ${(cy + rr * Math.sin(a)).toFixed(1)}`);
  }
  return `<path d="M${pts.join("L")}Z" ${fillAttrs}/>`;
}

const sparkle = (cx, cy, r, c) =>
  `<path d="M${cx} ${cy - r}Q${cx + r * 0.18} ${cy - r * 0.18} ${cx + r} ${cy}Q${cx + r * 0.18} ${cy + r * 0.18} ${cx} ${cy + r}Q${cx - r * 0.18} ${cy + r * 0.18} ${cx - r} ${cy}Q${cx - r * 0.18} ${cy - r * 0.18} ${cx} ${cy - r}Z" fill="${c}"/>`;

const heart = (cx, cy, s, attrs) =>
  `<path transform="translate(${cx} ${cy}) scale(${s})" d="M0 6C-2 3 -10 -1 -10 -6C-10 -10 -6 -12 -3.5 -12C-1.6 -12 -0.4 -11 0 -9.5C0.4 -11 1.6 -12 3.5 -12C6 -12 10 -10 10 -6C10 -1 2 3 0 6Z" ${attrs}/>`;

// Clothes cover the lower part of the body, clipped to the egg.
const clip = (inner) => `<g clip-path="url(#egg)">${inner}</g>`;
const TOP = (y = 88) => `M0 ${y}H128V128H0Z`;
const ROUND_NECK = "M0 88H46Q64 100 82 88H128V128H0Z";

// Laptop seen from the front, screen filled with coloured code lines.
function laptop(p, screen, lines) {
  const rows = lines
    .map(([x, y, w, c]) => `<rect x="${x}" y="${y}" width="${w}" height="3" rx="1.5" fill="${c}"/>`)
    .join("");
  return `<path d="M4 111H44L40 104H8Z" ${p.f("#b8bfcc", 1.2)}/>
<rect x="7" y="80" width="34" height="25" rx="3" ${p.f("#3a4254", 1.3)}/>
<rect x="10" y="83" width="28" height="19" rx="1.5" fill="${screen}"/>${rows}
<rect x="3" y="110" width="42" height="4" rx="2" ${p.f("#8c94a5", 1)}/>`;
}

// ---------------------------------------------------------------- the mascots

const M = {};

M.teckos = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#2f3347")}/><path d="M36 86Q64 104 92 86Q90 94 64 97Q38 94 36 86Z" ${p.f("#3d4260", 1.2)}/>
<path d="M56 96V106M72 96V106" ${line("#e8eaf2", 2)}/><circle cx="56" cy="107" r="1.8" fill="#e8eaf2"/><circle cx="72" cy="107" r="1.8" fill="#e8eaf2"/>
<path d="M53 105L47 110L53 115M75 105L81 110L75 115M67 103L61 117" ${line("#8b93ff", 3.2)}/>`,
  ),
  face: { eyes: "open", mouth: "smile" },
  head: `<g ${line("#1d2130", 2.6)}><circle cx="53" cy="66" r="8.5"/><circle cx="75" cy="66" r="8.5"/><path d="M61.5 65Q64 63 66.5 65M44.5 64L38 61M83.5 64L90 61"/></g>`,
  behind: laptop(p, "#1b1f2e", [
    [13, 86, 10, "#8b93ff"],
    [16, 91, 14, "#4ade80"],
    [16, 96, 9, "#f472b6"],
    [26, 86, 8, "#fbbf24"],
  ]),
  hands: { l: [37, 108] },
  pen: { color: "#4f46e5" },
});

M.costard = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#1f2b4d")}/><path d="M50 86L64 110L78 86Z" fill="#f4f6fb" stroke="#c5cbd8" stroke-width="1"/>
<path d="M46 86L56 86L64 110L54 98ZM82 86L72 86L64 110L74 98Z" ${p.f("#2c3b66", 1.1)}/>
<path d="M60.5 87H67.5L66 92H62Z" ${p.f("#d7263d", 1)}/><path d="M62 92H66L68 104L64 110L60 104Z" ${p.f("#d7263d", 1)}/>
<circle cx="64" cy="114" r="1.6" fill="#0f1630"/>`,
  ),
  face: {},
  behind: `<path d="M17 95V90Q17 86 21 86H33Q37 86 37 90V95" ${line("#4a2c14", 3.2)}/>
<rect x="5" y="94" width="44" height="26" rx="4" ${p.f("#9a5b2a")}/><path d="M5 103H49" stroke="#6b3c16" stroke-width="1.6"/>
<rect x="13" y="100" width="5" height="6" rx="1" ${p.f("#f2c14e", 1)}/><rect x="36" y="100" width="5" height="6" rx="1" ${p.f("#f2c14e", 1)}/>`,
  hands: { l: [27, 90] },
  pen: {},
});

M.brit = (p) => ({
  clothes: clip(
    `<path d="${TOP(87)}" fill="#1d3b8f"/><path d="M26 87L102 128M102 87L26 128" stroke="#fff" stroke-width="9"/>
<path d="M26 87L102 128M102 87L26 128" stroke="#d8263c" stroke-width="3"/>
<path d="M64 87V128M0 108H128" stroke="#fff" stroke-width="11"/><path d="M64 87V128M0 108H128" stroke="#d8263c" stroke-width="6"/>`,
  ),
  face: {},
  head: `<path d="M45 36Q44 14 64 14Q84 14 83 36Z" ${p.f("#2b2b33")}/><path d="M45.5 31Q64 35 82.5 31L83 36Q64 40 45 36Z" fill="#6b1a24"/>
<path d="M36 37Q64 44 92 37Q95 40 90 42Q64 49 38 42Q33 40 36 37Z" ${p.f("#2b2b33")}/>`,
  behind: `<path d="M12 85H42L39 101Q37 106 31 106H23Q17 106 15 101Z" ${p.f("#eef4ff", 1.4)}/><path d="M15 89H39" stroke="#2f6fd6" stroke-width="3"/>
<path d="M41 89Q49 90 46 97Q44 100 39 99" ${line("#9fb0cc", 2.6)}/><path d="M6 107Q27 113 48 107Q47 111 27 112Q7 111 6 107Z" ${p.f("#dfe7f5", 1.2)}/>
<path d="M22 80Q19 75 23 71Q26 67 23 63M31 80Q28 75 32 71Q35 67 32 63" ${line("#b9c3d6", 2)}/>`,
  hands: { l: [42, 96] },
  pen: { color: "#1d3b8f" },
});

M.avocat = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#1c1d26")}/><path d="M46 86Q64 96 82 86" ${line("#3a3c4c", 3)}/>
<path d="M57.5 89H63.2V105Q60.4 107 57.5 105ZM64.8 89H70.5V105Q67.6 107 64.8 105Z" fill="#fbfcff" stroke="#b9bfcc" stroke-width="1"/>`,
  ),
  face: {},
  behind: `<path d="M21 102V60M8 65H34" ${line("#b8860b", 3.2)}/><circle cx="21" cy="58" r="3.4" ${p.r("#f2c14e", 1)}/>
<path d="M8 65L2 82M8 65L14 82M34 65L28 82M34 65L40 82" ${line("#c9961d", 1.3)}/>
<path d="M0 82H16Q15 90 8 90Q1 90 0 82ZM26 82H42Q41 90 34 90Q27 90 26 82Z" ${p.f("#f2c14e", 1.2)}/>
<path d="M14 106H28L25 101H17Z" ${p.f("#f2c14e", 1.2)}/>`,
  hands: { l: [21, 100] },
  pen: { color: "#202020" },
});

M.historien = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#b8914f")}/><path d="M48 86L60 94L64 88L68 94L80 86" ${p.f("#c9a462", 1.2)}/>
<path d="M64 94V128" stroke="#8f6b2f" stroke-width="1.4"/><rect x="41" y="100" width="13" height="11" rx="2" ${p.f("#c9a462", 1.1)}/>
<rect x="74" y="100" width="13" height="11" rx="2" ${p.f("#c9a462", 1.1)}/>`,
  ),
  face: {},
  head: `<path d="M39 41Q39 13 64 13Q89 13 89 41Z" ${p.f("#d8bd82")}/><path d="M39.5 35Q64 40 88.5 35V41Q64 46 39.5 41Z" fill="#7a5428"/>
<path d="M30 42Q64 52 98 42Q102 46 96 48Q64 57 32 48Q26 46 30 42Z" ${p.f("#d8bd82")}/><path d="M64 14V34" stroke="#b99a5e" stroke-width="1.4"/>`,
  behind: `<rect x="9" y="78" width="24" height="34" rx="2" ${p.f("#f1dcaa", 1.3)}/>
<path d="M13 86H29M13 91H29M13 96H25M13 101H29" ${line("#b08a4a", 1.6)}/>
<rect x="5" y="74" width="32" height="7" rx="3.5" ${p.f("#c08a46", 1.2)}/><rect x="5" y="109" width="32" height="7" rx="3.5" ${p.f("#c08a46", 1.2)}/>`,
  hands: { l: [30, 97] },
  pen: { color: "#7a4a1e" },
});

M.pote = (p) => ({
  clothes: clip(
    `<path d="${ROUND_NECK}" ${p.f("#f59e0b")}/><path d="M46 88Q64 100 82 88" ${line("#d97706", 3)}/>`,
  ),
  face: { mouth: "grin" },
  head: `<path d="M40 46Q38 17 64 17Q90 17 88 46Q64 40 40 46Z" ${p.f("#16a34a")}/><circle cx="64" cy="18" r="3" ${p.r("#15803d", 1)}/>
<path d="M64 18V43M51 21Q50 32 51 43M77 21Q78 32 77 43" ${line("#15803d", 1.2)}/>
<path d="M84 40Q104 35 114 43Q108 50 88 48Z" ${p.f("#15803d")}/>
<path d="M43 61Q43 58 46 58H60Q63 58 62.5 61L61 69Q60 73 55 73H50Q45 73 44 69ZM65.5 61Q65 58 68 58H82Q85 58 85 61L84 69Q83 73 78 73H73Q68 73 67 69Z" fill="#1d2433" stroke="#0b0e16" stroke-width="1.2"/>
<path d="M62.5 61H65.5M43 61L38 59M85 61L90 59" ${line("#0b0e16", 2)}/>
<path d="M47 61L51 61M70 61L74 61" ${line("#7e8aa8", 1.6)}/>`,
  pen: { color: "#16a34a" },
});

M.romantic = (p) => ({
  clothes: clip(
    `<path d="${ROUND_NECK}" ${p.f("#f472b6")}/>${heart(64, 107, 0.7, 'fill="#fff" opacity="0.9"')}`,
  ),
  face: { eyes: "lashes" },
  head: `<path d="M70 34L60 26Q56 24 56 29V41Q56 46 60 44L70 37Z" ${p.f("#ec4899", 1.2)}/><path d="M72 34L82 26Q86 24 86 29V41Q86 46 82 44L72 37Z" ${p.f("#ec4899", 1.2)}/><circle cx="71" cy="35.5" r="4" ${p.r("#db2777", 1.2)}/>`,
  behind: heart(19, 88, 1.45, p.r("#e11d48", 1.4 / 1.45)),
  hands: { l: [30, 97] },
  front: sparkle(16, 64, 4, "#f9a8d4") + sparkle(8, 78, 2.6, "#f9a8d4"),
  pen: { color: "#db2777" },
});

M.scientist = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#e4eefb")}/><path d="M52 86L64 104L76 86Z" ${p.f("#0d9488", 1)}/>
<path d="M46 86L54 86L64 108L56 96ZM82 86L74 86L64 108L72 96Z" ${p.f("#cfdcef", 1.1)}/><path d="M64 104V128" stroke="#a9b8cf" stroke-width="1.4"/>
<rect x="72" y="104" width="12" height="9" rx="1.5" ${p.f("#cfdcef", 1)}/><path d="M75 104V98M79 104V99" ${line("#e11d48", 2)}/>`,
  ),
  face: {},
  head: `<path d="M30 50Q64 40 98 50" ${line("#31363f", 4)}/>
<rect x="41" y="38" width="20" height="15" rx="7" ${p.f("#f97316", 1.4)}/><rect x="67" y="38" width="20" height="15" rx="7" ${p.f("#f97316", 1.4)}/>
<rect x="44.5" y="41" width="13" height="9" rx="4.5" fill="#7ee7f7"/><rect x="70.5" y="41" width="13" height="9" rx="4.5" fill="#7ee7f7"/>
<path d="M47 43.5L50 43.5M73 43.5L76 43.5" ${line("#fff", 1.8)}/>`,
  behind: `<path d="M15 72H27V82L38 106Q40 112 34 112H8Q2 112 4 106L15 82Z" fill="#eaf7ff" fill-opacity="0.85" stroke="#7b8ba6" stroke-width="1.6" stroke-linejoin="round"/>
<path d="M9.5 94H32.5L38 106Q40 111 34 111H8Q2 111 4 106Z" ${p.f("#22c55e", 1)}/><rect x="13" y="68" width="16" height="5" rx="2" ${p.f("#9aa7bd", 1)}/>
<circle cx="17" cy="101" r="2.2" fill="#bbf7d0"/><circle cx="25" cy="97" r="1.6" fill="#bbf7d0"/><circle cx="21" cy="88" r="1.8" fill="#bbf7d0"/><circle cx="24" cy="62" r="2.2" fill="#86efac"/><circle cx="18" cy="56" r="1.5" fill="#86efac"/>`,
  hands: { l: [35, 98] },
  pen: { color: "#0d9488" },
});

M.academic = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#7b5a43")}/><path d="M52 86L64 100L76 86Z" fill="#f4f6fb" stroke="#c5cbd8" stroke-width="1"/>
<path d="M46 86L54 86L64 108L56 96ZM82 86L74 86L64 108L72 96Z" ${p.f("#6a4b36", 1.1)}/>`,
  ),
  face: {},
  head: `<path d="M44 30V40Q64 48 84 40V30Z" ${p.f("#252733")}/><path d="M64 13L104 26L64 39L24 26Z" ${p.f("#2d3040")}/>
<circle cx="64" cy="26" r="2.6" fill="#f2b632"/><path d="M64 26L92 31V46" ${line("#f2b632", 2)}/><path d="M89 45H95L94 53H90Z" ${p.f("#f2b632", 1)}/>
<g ${line("#3b2a1e", 2.4)}><circle cx="53" cy="66" r="8"/><circle cx="75" cy="66" r="8"/><path d="M61 65Q64 63 67 65M45 64L39 61M83 64L89 61"/></g>`,
  front: `<path d="M55 85L63 89L55 93ZM73 85L65 89L73 93Z" ${p.f("#b91c1c", 1.1)}/><circle cx="64" cy="89" r="2.8" ${p.r("#991b1b", 1)}/>`,
  behind: `<path d="M4 82L30 78V110L4 114Z" ${p.f("#9f1239", 1.4)}/><path d="M30 78L37 81V113L30 110Z" ${p.f("#f4ead2", 1.2)}/>
<path d="M9 89L25 87M9 94L25 92" ${line("#f2b632", 2)}/>`,
  hands: { l: [33, 98] },
  pen: { color: "#3b2a1e" },
});

M.pirate = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" fill="#f8fafc"/><path d="M0 92H128M0 102H128M0 112H128M0 122H128" stroke="#dc2626" stroke-width="5"/>
<path d="M30 86H98" stroke="#dc2626" stroke-width="3"/>`,
  ),
  face: { eyes: "open", mouth: "grin" },
  head: `<path d="M24 42Q30 18 46 26Q54 10 64 12Q74 10 82 26Q98 18 104 42Q64 32 24 42Z" ${p.f("#23232b")}/>
<path d="M27 38Q64 29 101 38" ${line("#d4a017", 2.2)}/>
<circle cx="64" cy="23" r="5.4" fill="#f4f4f4"/><rect x="61" y="26" width="6" height="3.5" rx="1" fill="#f4f4f4"/><circle cx="62" cy="23" r="1.4" fill="#23232b"/><circle cx="66" cy="23" r="1.4" fill="#23232b"/>
<path d="M40 50L90 76" ${line("#1b1b22", 1.8)}/><ellipse cx="75" cy="66" rx="7.5" ry="8" ${p.r("#1b1b22", 1.2)}/>`,
  behind: `<path d="M25 96Q10 80 14 56Q22 74 31 90Z" ${p.f("#d9dee8", 1.3)}/><path d="M17 92Q27 104 37 92" ${line("#d4a017", 3)}/>`,
  hands: { l: [27, 97] },
  pen: { color: "#7f1d1d" },
});

M["press-agent"] = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#2563eb")}/><path d="M52 86L64 104L76 86Z" fill="#f4f6fb" stroke="#c5cbd8" stroke-width="1"/>
<path d="M46 86L54 86L64 108L56 96ZM82 86L74 86L64 108L72 96Z" ${p.f("#1d4ed8", 1.1)}/>
<rect x="71" y="100" width="11" height="14" rx="1.5" fill="#fff" stroke="#94a3b8" stroke-width="1"/><rect x="71" y="100" width="11" height="4" fill="#e11d48"/>`,
  ),
  face: { mouth: "grin" },
  head: `<path d="M43 40L46 21Q55 15 64 20Q73 15 82 21L85 40Z" ${p.f("#596273")}/><path d="M55 18Q64 24 73 18" ${line("#3f4654", 1.6)}/>
<path d="M44 33Q64 38 84 33L85 40Q64 45 43 40Z" fill="#1f2430"/>
<path d="M31 41Q64 50 97 41Q100 45 94 47Q64 55 34 47Q28 45 31 41Z" ${p.f("#596273")}/>
<g transform="rotate(12 77 30)"><rect x="71" y="25" width="13" height="10" rx="1" fill="#fff" stroke="#94a3b8" stroke-width="1"/><path d="M73 29.5H82" stroke="#e11d48" stroke-width="2.2"/></g>`,
  behind: `<rect x="17" y="86" width="7" height="28" rx="3" ${p.f("#262a35", 1.2)}/><rect x="13" y="75" width="15" height="12" rx="2" ${p.f("#e11d48", 1.2)}/>
<circle cx="20.5" cy="68" r="9" ${p.r("#4b5263", 1.4)}/><path d="M14 64Q20.5 61 27 64M13 69Q20.5 66 28 69" ${line("#6d7689", 1.2)}/>`,
  hands: { l: [20.5, 95] },
  pen: { color: "#1e293b" },
});

M["vintage-writer"] = (p) => ({
  clothes: clip(
    `<path d="${TOP(84)}" ${p.f("#27272f")}/><path d="M40 84Q64 94 88 84V90Q64 100 40 90Z" ${p.f("#3a3a46", 1)}/>`,
  ),
  face: {},
  head: `<path d="M36 42Q30 22 60 20Q90 18 92 36Q80 32 64 34Q48 36 36 42Z" ${p.f("#7f1d1d")}/><path d="M62 20L66 12" ${line("#5f1414", 3)}/>`,
  front: `<rect x="42" y="80" width="44" height="20" fill="#fdfcf7" stroke="#c9c3b0" stroke-width="1.2"/><path d="M47 86H80M47 91H75" ${line("#9a9588", 1.6)}/>
<rect x="34" y="96" width="60" height="8" rx="4" ${p.f("#3b3f4a", 1.2)}/><circle cx="32" cy="100" r="4" ${p.r("#c0c6d2", 1)}/><circle cx="96" cy="100" r="4" ${p.r("#c0c6d2", 1)}/>
<path d="M30 104H98L104 121Q105 124 101 124H27Q23 124 24 121Z" ${p.f("#2c3e36", 1.4)}/>
<g fill="#f1efe6" stroke="#6b6b6b" stroke-width="0.6">${[0, 1, 2, 3, 4, 5, 6]
    .map(
      (i) =>
        `<circle cx="${39 + i * 8.3}" cy="110" r="2.6"/><circle cx="${43 + i * 7.3}" cy="117" r="2.6"/>`,
    )
    .join("")}</g>`,
  hands: { l: [34, 110], r: [94, 110] },
  handsOnTop: true,
});

M["beauty-artist"] = (p) => ({
  clothes: clip(
    `<path d="${ROUND_NECK}" fill="#f8fafc"/><path d="M0 95H128M0 104H128M0 113H128M0 122H128" stroke="#1e3a8a" stroke-width="4"/>
<path d="M46 88Q64 100 82 88" ${line("#1e3a8a", 2.4)}/>`,
  ),
  face: {},
  head: `<path d="M34 44Q28 22 58 20Q90 18 94 38Q82 32 64 34Q48 36 34 44Z" ${p.f("#dc2626")}/><path d="M58 20L60 12" ${line("#a31b1b", 3)}/>
<circle cx="84" cy="78" r="2.4" fill="#3b82f6"/><circle cx="87" cy="81" r="1.4" fill="#3b82f6"/>`,
  behind: `<path d="M3 96Q0 80 18 76Q36 73 40 86Q42 94 34 94Q28 94 30 101Q32 110 20 112Q6 112 3 96Z" ${p.f("#d9a35f", 1.4)}/>
<ellipse cx="31" cy="88" rx="3" ry="2.4" fill="#fff" fill-opacity="0"/>
<circle cx="13" cy="85" r="4.2" ${p.r("#ef4444", 1)}/><circle cx="24" cy="81" r="4.2" ${p.r("#facc15", 1)}/><circle cx="9" cy="97" r="4.2" ${p.r("#3b82f6", 1)}/><circle cx="18" cy="105" r="4.2" ${p.r("#22c55e", 1)}/>`,
  hands: { l: [33, 100] },
  rprop: `<g transform="translate(101 97) rotate(-62)"><rect x="-16" y="-2.6" width="30" height="5.2" rx="2.6" ${p.f("#b7793a", 1)}/><rect x="13" y="-3.2" width="6" height="6.4" fill="#c0c6d2"/><path d="M19 -3.6Q30 -2 31 0Q30 2 19 3.6Z" ${p.f("#3b82f6", 1)}/></g>`,
});

M.angelic = (p) => ({
  back: `<path d="M34 76Q10 56 6 72Q4 82 14 86Q4 92 12 100Q20 106 34 92Z" ${p.f("#e9e4ff", 1.4)}/>
<path d="M94 76Q118 56 122 72Q124 82 114 86Q124 92 116 100Q108 106 94 92Z" ${p.f("#e9e4ff", 1.4)}/>
<path d="M14 76Q22 78 30 82M118 76Q106 78 98 82M14 92Q22 92 30 90M114 92Q106 92 98 90" ${line("#b9aee8", 1.4)}/>`,
  clothes: clip(
    `<path d="${ROUND_NECK}" ${p.f("#f5d0fe")}/><path d="M46 88Q64 100 82 88" ${line("#e9a8f7", 3)}/>`,
  ),
  face: { eyes: "lashes" },
  head: `<ellipse cx="64" cy="17" rx="17" ry="5" fill="none" stroke="#f59e0b" stroke-width="4.6"/><ellipse cx="64" cy="17" rx="17" ry="5" fill="none" stroke="#fde68a" stroke-width="1.6"/>
<path d="M40 50Q36 26 58 29Q64 24 70 29Q92 26 88 50Q82 42 76 44Q72 36 64 40Q56 36 52 44Q46 42 40 50Z" ${p.f("#fcd34d", 1.4)}/>`,
  rprop: `${sparkle(20, 54, 4.5, "#facc15")}${sparkle(112, 54, 3.2, "#facc15")}${sparkle(12, 110, 3, "#f0abfc")}
<g transform="translate(101 97) rotate(-62)"><rect x="-14" y="-2.2" width="34" height="4.4" rx="2.2" ${p.f("#f0abfc", 1)}/></g>
${star(112, 75, 9.5, p.f("#facc15", 1.3))}`,
});

M.detective = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#a8733a")}/><path d="M24 86H104V104Q64 112 24 104Z" ${p.f("#b98549", 1.2)}/><path d="M56 86L64 96L72 86" ${line("#6d4519", 2)}/>`,
  ),
  face: {},
  head: `<path d="M38 47Q36 18 64 18Q92 18 90 47Z" ${p.f("#8a5a2b")}/>
<path d="M44 22L50 46M56 19L58 46M72 19L70 46M84 22L78 46M39 30H89M38 38H90" ${line("#6b4220", 1.3)}/>
<path d="M44 45Q64 62 84 45Q64 51 44 45Z" ${p.f("#6b4220", 1.3)}/><circle cx="64" cy="18" r="2.5" fill="#6b4220"/>
<path d="M38 41Q32 50 36 56L40 47Z M90 41Q96 50 92 56L88 47Z" ${p.f("#7a4c22", 1.2)}/>`,
  behind: `<path d="M99 100L88 114" ${line("#5b3716", 5)}/>`,
  rprop: `<circle cx="107" cy="80" r="14" fill="#bfe3ff" fill-opacity="0.55" stroke="#b8860b" stroke-width="4"/><path d="M99 73Q103 69 108 69" ${line("#fff", 2.4)}/>
<path d="M97 91L89 104" ${line("#5b3716", 5.5)}/>`,
  hands: { r: [92, 100] },
  pen: { side: "l", color: "#5b3716" },
});

M.accountant = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" fill="#f4f6fb"/><path d="M30 86H52L64 104L76 86H98V128H30Z" ${p.f("#3f4656")}/>
<circle cx="64" cy="110" r="1.6" fill="#c9d1e0"/><circle cx="64" cy="118" r="1.6" fill="#c9d1e0"/>`,
  ),
  face: {},
  head: `<path d="M36 45Q64 35 92 45" ${line("#1f5c36", 3)}/><path d="M36 45Q64 37 92 45L98 56Q64 46 30 56Z" fill="#22c55e" fill-opacity="0.82" stroke="#15803d" stroke-width="1.4" stroke-linejoin="round"/>`,
  behind: `<rect x="4" y="74" width="28" height="38" rx="4" ${p.f("#5b6475", 1.4)}/><rect x="8" y="78" width="20" height="8" rx="1.5" fill="#b6f0c2"/>
<path d="M17 82H25" ${line("#1f5c36", 1.6)}/>
<g>${[0, 1, 2]
    .flatMap((r) =>
      [0, 1, 2].map(
        (c) =>
          `<rect x="${8 + c * 7}" y="${90 + r * 7}" width="5.4" height="5" rx="1.2" fill="${c === 2 && r === 2 ? "#f97316" : "#e8ebf2"}"/>`,
      ),
    )
    .join("")}</g>`,
  front: [0, 1, 2, 3]
    .map((i) => `<ellipse cx="113" cy="${119 - i * 5}" rx="10" ry="3.6" ${p.f("#f2b632", 1.2)}/>`)
    .join(""),
  hands: { l: [30, 100] },
  pen: { color: "#15803d" },
});

M.inspiration = (p) => ({
  clothes: clip(
    `<path d="${ROUND_NECK}" ${p.f("#14b8a6")}/><path d="M46 88Q64 100 82 88" ${line("#0f766e", 3)}/>`,
  ),
  face: { mouth: "grin" },
  head: `<path d="M97 2V-2M112 8L115 5M118 22H122M82 8L79 5M76 22H72" ${line("#f59e0b", 2.6)}/>
<path d="M97 4Q111 4 111 18Q111 26 104 30V34H90V30Q83 26 83 18Q83 4 97 4Z" fill="#fde047" stroke="#d4a017" stroke-width="1.6"/><ellipse cx="92" cy="13" rx="3.4" ry="5" fill="#fff" fill-opacity="0.8" transform="rotate(25 92 13)"/>
<path d="M94 30V24Q97 19 100 24V30" ${line("#d4a017", 1.6)}/><rect x="89.5" y="34" width="15" height="8" rx="2" ${p.f("#9aa3b5", 1.2)}/><path d="M90 38H104" stroke="#6b7385" stroke-width="1"/>
<path d="M80 18L72 17M114 36L119 40M80 36L75 40" ${line("#f59e0b", 2.6)}/>`,
  pen: { color: "#0f766e" },
});

M.organizer = (p) => ({
  clothes: clip(
    `<path d="${TOP(87)}" ${p.f("#0ea5e9")}/><path d="M50 87L58 96L64 90L70 96L78 87" ${p.f("#38bdf8", 1.2)}/><path d="M64 90V104" stroke="#0369a1" stroke-width="1.4"/>`,
  ),
  face: {},
  behind: `<rect x="3" y="74" width="34" height="44" rx="4" ${p.f("#b45309", 1.4)}/><rect x="7" y="80" width="26" height="34" rx="1.5" fill="#fdfdfd" stroke="#c9cfda" stroke-width="1"/>
<rect x="12" y="71" width="16" height="8" rx="2.5" ${p.f("#a3acbd", 1.2)}/>
<path d="M10 88L13 91L18 85M10 98L13 101L18 95M10 108L13 111L18 105" ${line("#16a34a", 2.4)}/><path d="M21 89H30M21 99H30M21 109H28" ${line("#9aa3b5", 2)}/>`,
  hands: { l: [35, 100] },
  pen: { color: "#0369a1" },
});

M.zen = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#f97316")}/><path d="M36 84L92 128H128V84Z" ${p.f("#c2410c", 1.2)}/><path d="M44 86Q64 96 84 86" ${line("#ea580c", 2.6)}/>`,
  ),
  face: { eyes: "calm", mouth: "small" },
  behind: `<ellipse cx="111" cy="118" rx="13" ry="5" ${p.r("#8a93a6", 1.2)}/><ellipse cx="111" cy="109" rx="10" ry="4.6" ${p.r("#a1a9ba", 1.2)}/>
<ellipse cx="111" cy="101" rx="7.2" ry="4" ${p.r("#b7bfcd", 1.2)}/><ellipse cx="111" cy="94.5" rx="4.6" ry="3" ${p.r("#cdd3de", 1.2)}/>
<path d="M17 118Q4 112 8 104Q14 108 17 118Z M17 118Q30 112 26 104Q20 108 17 118Z" ${p.f("#f9a8d4", 1.2)}/><path d="M17 118Q10 104 17 96Q24 104 17 118Z" ${p.f("#f472b6", 1.2)}/>
<path d="M3 120Q17 124 31 120" ${line("#22c55e", 3)}/>`,
  hands: { l: [57, 102], r: [71, 102] },
});

M["globe-speaker"] = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#3a4150")}/><path d="M52 86L64 104L76 86Z" fill="#f4f6fb" stroke="#c5cbd8" stroke-width="1"/>
<path d="M46 86L54 86L64 108L56 96ZM82 86L74 86L64 108L72 96Z" ${p.f("#4b5366", 1.1)}/>
<path d="M61.5 87H66.5L67.5 100L64 106L60.5 100Z" ${p.f("#38bdf8", 1)}/><circle cx="78" cy="98" r="2.4" ${p.r("#f2b632", 1)}/>`,
  ),
  face: {},
  behind: `<circle cx="20" cy="83" r="17" ${p.r("#3b82f6", 1.6)}/>
<path d="M10 72Q16 70 20 74Q22 80 16 82Q14 88 9 86Q5 80 10 72ZM24 86Q30 83 33 88Q32 96 26 99Q22 94 24 86ZM22 68Q28 67 31 72Q27 73 22 68Z" fill="#4ade80" stroke="#15803d" stroke-width="1"/>
<ellipse cx="20" cy="83" rx="7.5" ry="17" fill="none" stroke="#bfdbfe" stroke-width="0.9" stroke-opacity="0.8"/><path d="M3 83H37" stroke="#bfdbfe" stroke-width="0.9" stroke-opacity="0.8"/>
<ellipse cx="13" cy="74" rx="4" ry="2.6" fill="#fff" fill-opacity="0.55" transform="rotate(-30 13 74)"/>
<path d="M20 100V108M12 110H28" ${line("#b8860b", 3)}/>`,
  hands: { l: [30, 99] },
  pen: { color: "#1e3a8a" },
});

M.royal = (p) => ({
  back: `<path d="M30 86Q16 100 20 120H108Q112 100 98 86Z" ${p.f("#b91c1c")}/>`,
  clothes: clip(
    `<path d="${TOP(88)}" ${p.f("#b91c1c")}/><path d="M26 84Q64 100 102 84V94Q64 110 26 94Z" ${p.f("#fafafa", 1.2)}/>
<path d="M38 92V97M52 96V101M64 98V103M76 96V101M90 92V97" ${line("#23232b", 2.2)}/><path d="M64 104V128" stroke="#7f1414" stroke-width="1.4"/>`,
  ),
  face: {},
  head: `<path d="M42 40L40 16L52 27L64 10L76 27L88 16L86 40Q64 46 42 40Z" ${p.f("#fbbf24", 1.6)}/>
<path d="M42 34Q64 40 86 34V40Q64 46 42 40Z" ${p.f("#eab308", 1.2)}/>
<circle cx="64" cy="37" r="3.4" ${p.r("#dc2626", 1)}/><circle cx="51" cy="35.5" r="2.6" ${p.r("#2563eb", 1)}/><circle cx="77" cy="35.5" r="2.6" ${p.r("#2563eb", 1)}/>
<circle cx="40" cy="15" r="2.6" ${p.r("#fde68a", 1)}/><circle cx="64" cy="9" r="2.8" ${p.r("#fde68a", 1)}/><circle cx="88" cy="15" r="2.6" ${p.r("#fde68a", 1)}/>`,
  rprop: `<path d="M104 116L112 60" ${line("#b8860b", 4.4)}/><path d="M104 116L112 60" ${line("#fcd34d", 1.6)}/>
<circle cx="112.5" cy="55" r="6.4" ${p.r("#fbbf24", 1.4)}/><path d="M112.5 46V50M110 48H115" ${line("#b8860b", 1.8)}/><circle cx="112.5" cy="55" r="2.4" fill="#dc2626"/>`,
});

M["qa-debugger"] = (p) => ({
  clothes: clip(
    `<path d="${ROUND_NECK}" ${p.f("#7c3aed")}/><path d="M46 88Q64 100 82 88" ${line("#5b21b6", 3)}/><path d="M55 106L62 113L75 99" ${line("#a3e635", 4.4)}/>`,
  ),
  face: {},
  head: `<g ${line("#1d2130", 2.4)}><rect x="44" y="59" width="18" height="14" rx="5"/><rect x="66" y="59" width="18" height="14" rx="5"/><path d="M62 65H66M44 64L38 61M84 64L90 61"/></g>`,
  behind: `<path d="M103 100L110 58" ${line("#8b5e34", 3.6)}/>`,
  front: `<ellipse cx="111" cy="42" rx="14" ry="17" fill="#eef2ff" fill-opacity="0.35" stroke="#cbd5e1" stroke-width="3"/>
<path d="M99 36L123 36M98 46L124 46M101 28Q111 40 102 56M111 25V59M121 28Q111 40 120 56" ${line("#cbd5e1", 0.9)}/>
<ellipse cx="111" cy="42" rx="14" ry="17" fill="none" stroke="#64748b" stroke-width="2.6"/>
<g transform="translate(111 44)"><path d="M-6 -2L-10 -5M6 -2L10 -5M-7 3L-11 4M7 3L11 4M-5 7L-8 10M5 7L8 10M-2 -7L-4 -11M2 -7L4 -11" ${line("#111", 1.4)}/>
<ellipse cx="0" cy="2" rx="7" ry="8" ${p.r("#ef4444", 1.2)}/><path d="M0 -6V10" stroke="#111" stroke-width="1.2"/><circle cx="-3" cy="0" r="1.5" fill="#111"/><circle cx="3" cy="4" r="1.5" fill="#111"/><circle cx="-2.5" cy="6" r="1.3" fill="#111"/>
<ellipse cx="0" cy="-6" rx="4" ry="2.6" fill="#1b1b22"/></g>`,
});

M.translator = (p) => ({
  clothes: clip(
    `<path d="${ROUND_NECK}" ${p.f("#db2777")}/><path d="M46 88Q64 100 82 88" ${line("#9d174d", 3)}/>`,
  ),
  face: {},
  head: `<path d="M34 62Q30 26 64 24Q98 26 94 62" ${line("#2b2f3c", 4)}/>
<rect x="27" y="54" width="11" height="18" rx="5" ${p.f("#2b2f3c", 1.2)}/><rect x="90" y="54" width="11" height="18" rx="5" ${p.f("#2b2f3c", 1.2)}/>
<path d="M33 70Q36 82 52 82" ${line("#2b2f3c", 2.4)}/><circle cx="53" cy="82" r="2.6" fill="#2b2f3c"/>
<path d="M8 6H40Q44 6 44 10V28Q44 32 40 32H22L14 39L15 32H8Q4 32 4 28V10Q4 6 8 6Z" ${p.f("#3b82f6", 1.4)}/>
<path d="M17 27L24 11L31 27M19.5 21.5H28.5" ${line("#fff", 3)}/>
<path d="M88 6H120Q124 6 124 10V28Q124 32 120 32H113L114 39L106 32H88Q84 32 84 28V10Q84 6 88 6Z" ${p.f("#f59e0b", 1.4)}/>
<path d="M104 9V12M94 14H114M98 14Q104 26 112 29M110 14Q104 26 96 29" ${line("#fff", 2.6)}/>`,
  pen: { color: "#9d174d" },
});

M["creative-sketch"] = (p) => ({
  clothes: clip(
    `<path d="${TOP(84)}" ${p.f("#eab308")}/><path d="M40 84Q64 94 88 84V90Q64 100 40 90Z" ${p.f("#ca8a04", 1)}/>`,
  ),
  face: {},
  head: `<path d="M38 48Q36 20 64 20Q92 20 90 48Z" ${p.f("#0891b2")}/><path d="M36 42Q64 34 92 42L93 50Q64 42 35 50Z" ${p.f("#0e7490", 1.3)}/>
<circle cx="64" cy="17" r="5" ${p.r("#f97316", 1.2)}/>`,
  behind: `<rect x="3" y="72" width="36" height="44" rx="3" fill="#fdfdfd" stroke="#9aa3b5" stroke-width="1.6"/>
<path d="M9 70V76M15 70V76M21 70V76M27 70V76M33 70V76" ${line("#475569", 2.2)}/>
<path d="M21 84Q29 84 29 92Q29 97 25 99V103H17V99Q13 97 13 92Q13 84 21 84Z" ${line("#2563eb", 2.2)}/><path d="M18 106H24" ${line("#2563eb", 2.2)}/>
<path d="M10 84L7 81M32 84L35 81M21 80V77" ${line("#60a5fa", 1.6)}/>`,
  hands: { l: [37, 102] },
  rprop: `<g transform="translate(101 97) rotate(-62)"><path d="M-16 -3.4H14L24 0L14 3.4H-16Z" ${p.f("#facc15", 1.1)}/><path d="M14 -3.4L24 0L14 3.4Z" fill="#f5d0a9" stroke="#a16207" stroke-width="0.9"/><path d="M21 -1L24 0L21 1Z" fill="#333"/><rect x="-21" y="-3.4" width="6" height="6.8" rx="1.6" ${p.f("#f472b6", 1)}/></g>`,
});

M.reviewer = (p) => ({
  clothes: clip(`<path d="${ROUND_NECK}" ${p.f("#334155")}/>`),
  face: { mouth: "small" },
  head: `<circle cx="75" cy="66" r="8.6" fill="#dbeafe" fill-opacity="0.3" stroke="#d4a017" stroke-width="2.6"/><path d="M83 70Q90 82 86 96" ${line("#d4a017", 1.3)}/>
<path d="M46 56L58 54M70 53L82 57" ${line("#232838", 2.4)}/>`,
  front: `<path d="M37 86Q30 94 40 98L52 92Q40 90 48 86Z" ${p.f("#dc2626", 1.2)}/>
<rect x="14" y="92" width="100" height="28" rx="5" ${p.f("#6b3f1d", 1.6)}/><rect x="18" y="96" width="92" height="20" rx="3" fill="none" stroke="#c08a46" stroke-width="1.4"/>
${[0, 1, 2, 3, 4].map((i) => star(30 + i * 17, 106, 8, p.f("#fbbf24", 1.2))).join("")}`,
  hands: { l: [16, 100], r: [112, 100] },
  handsOnTop: true,
});

M.knight = (p) => ({
  back: `<path d="M64 30Q60 10 74 4Q72 16 80 22Q78 28 70 32Z" ${p.f("#dc2626", 1.3)}/>`,
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#9aa4b4")}/><path d="M44 86H84V128H44Z" ${p.f("#1d4ed8", 1.2)}/><path d="M64 92V120M55 102H73" ${line("#fbbf24", 4)}/>`,
  ),
  face: {},
  head: `<path fill-rule="evenodd" d="M64 26C86 26 101 54 101 82L101 86H28L28 82C28 54 43 26 64 26ZM47 56Q64 50 81 56L84 80Q64 88 44 80Z" ${p.f("#aab3c2", 1.6)}/>
<path d="M64 27V54" ${line("#7c8798", 2)}/><path d="M47 56Q64 50 81 56" ${line("#7c8798", 2.4)}/>
<path d="M34 60H40M34 66H40M88 60H94M88 66H94" ${line("#6b7588", 2)}/>`,
  behind: `<path d="M4 80H36V98Q36 112 20 120Q4 112 4 98Z" ${p.f("#1d4ed8", 1.6)}/><path d="M20 84V114M9 95H31" ${line("#fbbf24", 4)}/>`,
  hands: { l: [33, 98] },
  rprop: `<path d="M106 92L106 40" ${line("#9aa4b4", 6)}/><path d="M106 90L106 40" ${line("#e6eaf0", 2)}/><path d="M106 40L106 34" ${line("#9aa4b4", 3)}/>
<path d="M96 93H116" ${line("#b8860b", 4)}/><circle cx="106" cy="107" r="3" ${p.r("#fbbf24", 1)}/>`,
});

M.futuristic = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#1e1b3a")}/><path d="M36 92L56 100V128M92 92L72 100V128" ${line("#22d3ee", 2.4)}/><circle cx="64" cy="106" r="4.4" fill="#e879f9" stroke="#f5d0fe" stroke-width="1.4"/>`,
  ),
  face: {},
  head: `<path d="M35 56Q64 48 93 56L92 69Q64 75 36 69Z" fill="url(#visor)" stroke="#0e7490" stroke-width="1.6" stroke-linejoin="round"/>
<path d="M42 59Q64 54 86 59" ${line("#ecfeff", 1.8)}/>
<path d="M32 54Q32 28 64 26Q96 28 96 54" ${line("#27253f", 4)}/>
<rect x="24" y="52" width="12" height="22" rx="6" ${p.f("#27253f", 1.3)}/><rect x="92" y="52" width="12" height="22" rx="6" ${p.f("#27253f", 1.3)}/>
<path d="M27 58V68M101 58V68" ${line("#e879f9", 2.4)}/>`,
  extraDefs: `<linearGradient id="visor" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#22d3ee"/><stop offset="0.55" stop-color="#818cf8"/><stop offset="1" stop-color="#e879f9"/></linearGradient>`,
  behind: `<path d="M27 96L6 62H40Z" fill="#22d3ee" fill-opacity="0.22"/>
<rect x="6" y="50" width="34" height="24" rx="3" fill="#22d3ee" fill-opacity="0.28" stroke="#22d3ee" stroke-width="1.8"/>
<path d="M11 57H27M11 63H35M11 69H23" ${line("#a5f3fc", 2)}/><circle cx="33" cy="57" r="2.6" fill="none" stroke="#e879f9" stroke-width="1.6"/>`,
  pen: { color: "#7c3aed", nib: "#22d3ee" },
});

M.hacker = (p) => ({
  back: `<path d="M64 22C90 22 104 54 104 84C104 106 88 120 64 120C40 120 24 106 24 84C24 54 38 22 64 22Z" ${p.f("#1b1f27", 1.6)}/>`,
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#1b1f27")}/>
<g transform="translate(64 104)"><path d="M-8 -2Q-8 -11 0 -11Q8 -11 8 -2Q8 3 4 4V7H-4V4Q-8 3 -8 -2Z" fill="#4ade80"/><circle cx="-3.4" cy="-3" r="2.2" fill="#1b1f27"/><circle cx="3.4" cy="-3" r="2.2" fill="#1b1f27"/><path d="M-2 4V7M0 4V7M2 4V7" stroke="#1b1f27" stroke-width="0.9"/></g>`,
  ),
  face: { mouth: "small" },
  head: `<path fill-rule="evenodd" d="M64 22C90 22 104 54 104 84L104 88H24L24 84C24 54 38 22 64 22ZM64 46C78 46 86 58 86 70C86 82 76 88 64 88C52 88 42 82 42 70C42 58 50 46 64 46Z" ${p.f("#262b36", 1.6)}/>
<path d="M42 70C42 58 50 46 64 46C78 46 86 58 86 70" ${line("#11141a", 3)}/>`,
  behind: laptop(p, "#06140b", [
    [13, 86, 12, "#4ade80"],
    [16, 91, 16, "#22c55e"],
    [13, 96, 8, "#4ade80"],
    [27, 86, 6, "#86efac"],
  ]),
  hands: { l: [41, 106] },
  pen: { color: "#15803d", nib: "#4ade80" },
});

M.ninja = (p) => ({
  back: `<path d="M28 20L100 96" ${line("#3b2a1e", 5)}/><path d="M100 20L28 96" ${line("#3b2a1e", 5)}/>
<path d="M25 17L33 25M103 17L95 25" ${line("#c0c6d2", 3)}/><path d="M31 28L37 22M97 28L91 22" ${line("#b8860b", 3)}/>`,
  clothes: clip(
    `<path d="M0 0H128V56Q64 48 0 56ZM0 76Q64 86 128 76V128H0Z" ${p.f("#232743")}/><path d="M0 86Q64 96 128 86V92Q64 102 0 92Z" fill="#1a1d33"/>`,
  ),
  face: {},
  head: `<path d="M30 52Q64 42 98 52V58Q64 48 30 58Z" ${p.f("#dc2626", 1.3)}/>
<path d="M98 52Q110 44 120 48Q112 52 116 58Q106 54 98 58Z" ${p.f("#dc2626", 1.2)}/><path d="M98 55Q108 62 112 72Q104 66 97 60Z" ${p.f("#b91c1c", 1.1)}/>`,
  behind: `<g transform="translate(22 96) rotate(15)"><path d="M0 -11L3 -3L11 0L3 3L0 11L-3 3L-11 0L-3 -3Z" ${p.f("#c0c6d2", 1.2)}/><circle r="2.4" fill="#4b5263"/></g>`,
  hands: { l: [29, 101] },
});

M.warrior = (p) => ({
  back: `<path d="M30 40Q30 6 64 6Q98 6 98 40Q92 20 64 20Q36 20 30 40Z" ${p.f("#dc2626", 1.4)}/>
<path d="M38 30Q44 14 64 12M90 30Q84 14 64 12M50 18V12M78 18V12M64 20V8" ${line("#991b1b", 1.3)}/>`,
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#b91c1c")}/><path d="M34 86H94V108Q64 114 34 108Z" ${p.f("#d4a017", 1.4)}/><path d="M54 94Q64 100 74 94M52 102Q64 108 76 102" ${line("#a16207", 1.6)}/>
<path d="M40 110V128M50 112V128M60 113V128M70 113V128M80 112V128M90 110V128" stroke="#7f1d1d" stroke-width="1.4"/>`,
  ),
  face: {},
  head: `<path d="M36 56Q34 26 64 26Q94 26 92 56L88 52Q64 44 40 52Z" ${p.f("#d4a017", 1.6)}/><path d="M36 54L38 72L46 70L44 55Z M92 54L90 72L82 70L84 55Z" ${p.f("#c99614", 1.3)}/>
<path d="M38 50Q64 42 90 50" ${line("#a16207", 2.4)}/><path d="M60 20H68V27H60Z" ${p.f("#a16207", 1)}/>`,
  behind: `<rect x="3" y="74" width="30" height="44" rx="6" ${p.f("#dc2626", 1.6)}/><rect x="7" y="78" width="22" height="36" rx="4" fill="none" stroke="#fbbf24" stroke-width="2"/><circle cx="18" cy="96" r="5" ${p.r("#fbbf24", 1.2)}/>`,
  hands: { l: [31, 98] },
  rprop: `<path d="M104 90L110 50L114 46L114 52L110 92Z" ${p.f("#dfe4ec", 1.2)}/><path d="M96 92L116 96" ${line("#a16207", 4.4)}/><path d="M102 98L100 108" ${line("#6b3f1d", 4)}/>`,
});

M.witch = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#6d28d9")}/>${star(50, 104, 4.4, 'fill="#fde047"')}${star(80, 112, 3.6, 'fill="#fde047"')}<path d="M70 96A4 4 0 1 0 74 102A3 3 0 1 1 70 96Z" fill="#fde047"/>`,
  ),
  face: {},
  head: `<path d="M40 42Q58 28 62 10Q66 -2 86 0Q74 6 76 16Q80 30 90 42Z" ${p.f("#6d28d9", 1.6)}/>
<path d="M42 38Q64 44 88 38L90 43Q64 50 40 43Z" fill="#fbbf24"/>
<path d="M24 44Q64 56 104 44Q110 48 102 52Q64 62 26 52Q18 48 24 44Z" ${p.f("#5b21b6", 1.5)}/>${star(70, 26, 4.4, 'fill="#fde047"')}${star(56, 32, 2.8, 'fill="#fde047"')}`,
  behind: `<path d="M2 98Q2 122 22 122Q42 122 42 98Z" ${p.f("#2b2b36", 1.6)}/><ellipse cx="22" cy="98" rx="21" ry="5" ${p.f("#4ade80", 1.3)}/>
<circle cx="14" cy="92" r="3.2" ${p.r("#86efac", 1)}/><circle cx="24" cy="88" r="2.2" ${p.r("#86efac", 1)}/><circle cx="30" cy="93" r="2.6" ${p.r("#86efac", 1)}/>
<path d="M2 98H42" ${line("#1b1b24", 3)}/>`,
  rprop: `<g transform="translate(101 97) rotate(-62)"><rect x="-14" y="-2.4" width="32" height="4.8" rx="2.4" ${p.f("#5b3716", 1)}/><rect x="14" y="-2.6" width="5" height="5.2" fill="#f5f5f4"/></g>
${sparkle(119, 66, 6, "#fde047")}${sparkle(111, 58, 3, "#f0abfc")}`,
});

M.vampire = (p) => ({
  back: `<path d="M30 90L14 42L42 66Z" ${p.f("#1b1b22", 1.5)}/><path d="M98 90L114 42L86 66Z" ${p.f("#1b1b22", 1.5)}/>
<path d="M30 86L18 48L40 68Z" fill="#b91c1c"/><path d="M98 86L110 48L88 68Z" fill="#b91c1c"/>`,
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#1b1b22")}/><path d="M54 86L64 104L74 86Z" fill="#f4f6fb"/><path d="M30 86Q40 110 44 128H30Z M98 86Q88 110 84 128H98Z" fill="#b91c1c"/>
<circle cx="64" cy="100" r="3.4" ${p.r("#dc2626", 1)}/>`,
  ),
  face: { mouth: "fangs" },
  head: `<path d="M36 50Q36 28 64 28Q92 28 92 50Q80 42 74 46L64 56L54 46Q48 42 36 50Z" ${p.f("#1f1f27", 1.2)}/>
<path d="M47 57L58 60M81 57L70 60" ${line("#232838", 2.2)}/>`,
  behind: `<path d="M12 80H34L28 96H18Z" fill="#eef2ff" fill-opacity="0.5" stroke="#94a3b8" stroke-width="1.4" stroke-linejoin="round"/><path d="M15 87H31L28 96H18Z" fill="#b91c1c"/><path d="M23 96V108M16 110H30" ${line("#94a3b8", 2.4)}/>`,
  hands: { l: [32, 100] },
  pen: { color: "#7f1d1d" },
});

M.goth = (p) => ({
  back: `<path d="M32 60Q24 100 30 112H98Q104 100 96 60Z" ${p.f("#1c1a24", 1.4)}/>`,
  clothes: clip(
    `<path d="${TOP(88)}" ${p.f("#1c1a24")}/><path d="M40 96Q64 112 88 96" fill="none" stroke="#cbd5e1" stroke-width="2.4" stroke-dasharray="3 2.2"/>
<path d="M44 106Q64 120 84 106" fill="none" stroke="#cbd5e1" stroke-width="2.4" stroke-dasharray="3 2.2"/>`,
  ),
  face: { eyes: "liner", mouth: "dark" },
  head: `<path d="M64 27C86 27 100 52 98 86L92 86C92 62 86 52 80 48Q64 58 40 50C38 60 36 72 36 86L30 86C28 52 42 27 64 27Z" ${p.f("#1c1a24", 1.4)}/>
<path d="M74 31Q86 36 88 50" ${line("#a855f7", 3)}/>
<path d="M44 86Q64 94 84 86" ${line("#111", 4.4)}/><path d="M50 90L51 95L53 90M62 92L64 97L66 92M75 90L77 95L78 90" fill="#cbd5e1" stroke="#94a3b8" stroke-width="0.8"/>`,
  pen: { color: "#6b21a8" },
});

M.officer = (p) => ({
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#1e3a8a")}/><path d="M52 86L64 100L76 86Z" ${p.f("#2b4aa3", 1)}/><path d="M61.5 88H66.5L67.5 104L64 108L60.5 104Z" ${p.f("#111827", 1)}/>
<path d="M28 88H44M84 88H100" ${line("#fbbf24", 3)}/><path d="M74 96H84V104Q79 110 74 104Z" ${p.f("#fbbf24", 1.2)}/><rect x="44" y="97" width="11" height="8" rx="1.4" ${p.f("#2b4aa3", 1)}/>`,
  ),
  face: {},
  head: `<path d="M36 38Q34 20 64 18Q94 20 92 38L88 44H40Z" ${p.f("#1e3a8a", 1.5)}/><path d="M39 38H89V45H39Z" ${p.f("#111827", 1.2)}/>
<path d="M40 45Q64 60 88 45Q64 50 40 45Z" ${p.f("#111827", 1.3)}/><path d="M59 24H69V32Q64 37 59 32Z" ${p.f("#fbbf24", 1.2)}/><path d="M40 41H88" stroke="#fbbf24" stroke-width="1.2"/>`,
  behind: `<rect x="7" y="80" width="24" height="30" rx="2" fill="#fdfdfd" stroke="#9aa3b5" stroke-width="1.4"/><rect x="7" y="80" width="24" height="6" rx="2" fill="#1e3a8a"/><path d="M11 92H27M11 98H27M11 104H21" ${line("#9aa3b5", 1.6)}/>`,
  hands: { l: [29, 99] },
  pen: { color: "#1e3a8a" },
});

M.clown = (p) => ({
  back: `<path d="M17 33Q8 62 24 94" ${line("#7c8798", 1.4)}/><ellipse cx="17" cy="17" rx="12" ry="14" ${p.r("#ef4444", 1.4)}/><path d="M14.5 31H19.5L17 34.5Z" fill="#b91c1c"/>`,
  clothes: clip(
    `<path d="${TOP(86)}" ${p.f("#facc15")}/><path d="M64 86V128H128V86Z" ${p.f("#3b82f6", 1.2)}/><circle cx="64" cy="104" r="4.4" ${p.r("#ef4444", 1)}/><circle cx="64" cy="118" r="4.4" ${p.r("#22c55e", 1)}/>`,
  ),
  face: { mouth: "clown" },
  head: `<g>${[
    [30, 52, "#f97316"],
    [26, 64, "#ef4444"],
    [32, 42, "#22c55e"],
    [98, 52, "#3b82f6"],
    [102, 64, "#a855f7"],
    [96, 42, "#facc15"],
    [34, 74, "#f97316"],
    [94, 74, "#22c55e"],
  ]
    .map(([x, y, c]) => `<circle cx="${x}" cy="${y}" r="9" ${p.r(c, 1.3)}/>`)
    .join("")}</g>
<path d="M46 61L60 61M68 61L82 61" ${line("#3b82f6", 0)}/>
<circle cx="64" cy="71" r="6.2" ${p.r("#ef4444", 1.3)}/>`,
  rprop: `<path d="M64 90L48 82Q44 90 48 98Z M64 90L80 82Q84 90 80 98Z" ${p.f("#a855f7", 1.4)}/><circle cx="51" cy="87" r="1.8" fill="#fde047"/><circle cx="51" cy="94" r="1.8" fill="#fde047"/><circle cx="77" cy="87" r="1.8" fill="#fde047"/><circle cx="77" cy="94" r="1.8" fill="#fde047"/>
<circle cx="64" cy="90" r="4.2" ${p.r("#7e22ce", 1.2)}/>`,
});

export const MASCOT_IDS = Object.keys(M);

// Composes one mascot: ground shadow, things behind the body, the body with
// its clothes and shading, the face, headwear, then props and hands.
export function mascotSvg(id) {
  const build = M[id];
  if (!build) throw new Error(`unknown mascot ${id}`);
  const p = new Paint();
  const m = build(p);
  const face = m.face ?? {};
  const hl = m.hands?.l ?? HAND_L;
  const hr = m.hands?.r ?? HAND_R;
  const penSide = m.pen ? (m.pen.side ?? "r") : null;
  const penSvg = m.pen ? pen(p, penSide, m.pen.color ?? "#1f2a44", m.pen.nib ?? "#f2b632") : "";
  const body = [
    `<ellipse cx="64" cy="119" rx="40" ry="7" fill="url(#ground)"/>`,
    m.back ?? "",
    `<path d="${EGG}" fill="url(#body)" stroke="#a9b1c2" stroke-width="1.5"/>`,
    m.clothes ?? "",
    `<path d="${EGG}" fill="url(#shade)"/>`,
    `<ellipse cx="49" cy="43" rx="9" ry="5.5" transform="rotate(-35 49 43)" fill="url(#gloss)"/>`,
    cheeks(),
    eyes(face.eyes),
    mouth(face.mouth),
    m.head ?? "",
  ];
  const hands = [
    m.behind ?? "",
    penSide === "l" ? penSvg : "",
    m.handsOnTop ? (m.front ?? "") : "",
    hand(hl),
    m.rprop ?? "",
    penSide === "r" ? penSvg : "",
    hand(hr),
    m.handsOnTop ? "" : (m.front ?? ""),
  ];
  const defs = BASE_DEFS + [...p.defs.values()].join("") + (m.extraDefs ?? "");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
<defs>${defs}</defs>
${body[0]}
<g filter="url(#halo)">
${[...body.slice(1), ...hands].filter(Boolean).join("\n")}
</g>
</svg>
`;
}
