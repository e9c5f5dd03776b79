import { localizedMiamText } from "../miams/builtins";
import type { Miam } from "../miams/miam";
import { useI18n } from "./i18n-context";
import { MiamAvatar } from "./MiamAvatar";

export interface GalleryCardProps {
  miam: Miam;
  active: boolean;
  onSelect: (miam: Miam) => void;
  onEdit?: (miam: Miam) => void;
  onDuplicate?: (miam: Miam) => void;
  onDelete?: (miam: Miam) => void;
}

export function GalleryCard({
  miam,
  active,
  onSelect,
  onEdit,
  onDuplicate,
  onDelete,
}: GalleryCardProps) {
  const { locale, t, tp } = useI18n();
  const name = { name: miam.name };
  const hasActions = Boolean(onEdit || onDuplicate || onDelete);
  const promise = `« ${localizedMiamText(miam, locale)} »`;
  return (
    <article
      class={active ? "gallery-card gallery-card--active" : "gallery-card"}
      style={{ "--miam-color": miam.color }}
    >
      <button
        type="button"
        class="gallery-card__main"
        aria-pressed={active}
        onClick={() => onSelect(miam)}
      >
        <MiamAvatar miam={miam} size="md" className="gallery-card__avatar" />
        <span class="gallery-card__name" title={miam.name}>
          {miam.name}
        </span>
        <span class="gallery-card__promise" title={promise}>
          {promise}
        </span>
        {active && <span class="gallery-card__active">{`● ${t("gallery.active")}`}</span>}
      </button>
      {hasActions && (
        <div class="gallery-card__actions">
          {onEdit && (
            <button
              type="button"
              class="gallery-card__action"
              aria-label={tp("gallery.editAria", name)}
              onClick={() => onEdit(miam)}
            >
              {t("gallery.edit")}
            </button>
          )}
          {onDuplicate && (
            <button
              type="button"
              class="gallery-card__action"
              aria-label={tp("gallery.duplicateAria", name)}
              onClick={() => onDuplicate(miam)}
            >
              {t("gallery.duplicate")}
            </button>
          )}
          {onDelete && (
            <button
              type="button"
              class="gallery-card__action gallery-card__action--danger"
              aria-label={tp("gallery.deleteAria", name)}
              onClick={() => onDelete(miam)}
            >
              {t("gallery.delete")}
            </button>
          )}
        </div>
      )}
    </article>
  );
}
