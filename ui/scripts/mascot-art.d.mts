/** Mascot ids in catalogue order, one SVG source each. */
export const MASCOT_IDS: readonly string[];
/** The SVG source of a mascot; throws for an unknown id. */
export function mascotSvg(id: string): string;
/** Outline of the shared egg body, in the 128 × 128 canvas. */
export const EGG: string;
