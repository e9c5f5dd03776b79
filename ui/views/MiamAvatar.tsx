import { avatarInitial, mascotImage, resolveAvatar } from "../miams/mascots/avatar";
import type { Miam } from "../miams/miam";

export type AvatarSize = "sm" | "md" | "lg";

export interface MiamAvatarProps {
  miam: Miam;
  size?: AvatarSize;
  className?: string;
}

/** The address of the mascot image a MIAM shows at `size`, or "" when it shows none. */
export function avatarImage(miam: Miam, size: AvatarSize): string {
  const visual = resolveAvatar(miam);
  return visual.kind === "mascot" ? mascotImage(visual.mascotId, size) : "";
}

/** The MIAM's mascot, emoji or initial badge; decorative (its name is always shown beside it). */
export function MiamAvatar({ miam, size = "md", className }: MiamAvatarProps) {
  const visual = resolveAvatar(miam);
  const base = `miam-avatar miam-avatar--${size}${className ? ` ${className}` : ""}`;
  const style = { "--miam-color": miam.color };
  if (visual.kind === "mascot") {
    const src = avatarImage(miam, size);
    if (src) {
      return (
        <span class={base} style={style} aria-hidden="true">
          <img src={src} alt="" draggable={false} />
        </span>
      );
    }
  } else if (visual.kind === "emoji") {
    return (
      <span class={base} style={style} aria-hidden="true">
        {visual.emoji}
      </span>
    );
  }
  return (
    <span class={`${base} miam-avatar--initial`} style={style} aria-hidden="true">
      {avatarInitial(miam.name)}
    </span>
  );
}
