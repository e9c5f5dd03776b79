import { useEffect, useRef } from "preact/hooks";
import type { Miam } from "../miams/miam";
import { useI18n } from "./i18n-context";
import { MiamAvatar } from "./MiamAvatar";

export interface QuickMiamBarProps {
  miams: Miam[];
  activeId: string;
  onSelect: (miam: Miam) => void;
}

export function QuickMiamBar({ miams, activeId, onSelect }: QuickMiamBarProps) {
  const { t } = useI18n();
  const barRef = useRef<HTMLDivElement>(null);
  // The active MIAM is never left out of sight at the end of a long row.
  useEffect(() => {
    const bar = barRef.current;
    const button = bar?.querySelector(".quick-miam-bar__btn--active");
    if (!bar || !button) return;
    const inside = bar.getBoundingClientRect();
    const place = button.getBoundingClientRect();
    const margin = 8;
    if (place.right > inside.right - margin) {
      bar.scrollLeft += place.right - inside.right + margin;
    } else if (place.left < inside.left + margin) {
      bar.scrollLeft -= inside.left + margin - place.left;
    }
  }, [activeId, miams.length]);
  return (
    <div ref={barRef} class="quick-miam-bar" role="toolbar" aria-label={t("quickBar.ariaLabel")}>
      {miams.map((miam) => {
        const active = miam.id === activeId;
        return (
          <button
            key={miam.id}
            type="button"
            class={
              active ? "quick-miam-bar__btn quick-miam-bar__btn--active" : "quick-miam-bar__btn"
            }
            aria-label={miam.name}
            title={miam.name}
            aria-pressed={active}
            onClick={() => onSelect(miam)}
          >
            <MiamAvatar miam={miam} size="sm" />
          </button>
        );
      })}
    </div>
  );
}
