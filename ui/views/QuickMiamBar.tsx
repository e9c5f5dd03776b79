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
  return (
    <div class="quick-miam-bar" role="toolbar" aria-label={t("quickBar.ariaLabel")}>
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
