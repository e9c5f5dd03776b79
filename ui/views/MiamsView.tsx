import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { builtinMiams } from "../miams/builtins";
import type { Miam } from "../miams/miam";
import { GalleryCard } from "./GalleryCard";
import { useI18n } from "./i18n-context";

export interface MiamsViewProps {
  activeId: string;
  customMiams: Miam[];
  onSelect: (miam: Miam) => void;
  onCreate: () => void;
  onEdit: (miam: Miam) => void;
  onDuplicate: (miam: Miam) => void;
  onDelete: (miam: Miam) => void;
}

export function MiamsView({
  activeId,
  customMiams,
  onSelect,
  onCreate,
  onEdit,
  onDuplicate,
  onDelete,
}: MiamsViewProps) {
  const { t, tp } = useI18n();
  const [pending, setPending] = useState<Miam | null>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const createRef = useRef<HTMLButtonElement>(null);
  const opener = useRef<HTMLElement | null>(null);

  // The confirmation takes the focus before it is painted, so no key stroke reaches the card
  // behind it, and gives it back to the card's Delete on cancel.
  useLayoutEffect(() => {
    if (!pending) return;
    cancelRef.current?.focus();
    cancelRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [pending]);

  const askDelete = (miam: Miam) => {
    const focused = document.activeElement;
    opener.current = focused instanceof HTMLElement ? focused : null;
    setPending(miam);
  };

  const cancelDelete = () => {
    setPending(null);
    if (opener.current?.isConnected) opener.current.focus();
  };

  const confirmDelete = () => {
    if (!pending) return;
    const miam = pending;
    setPending(null);
    onDelete(miam);
    // The card goes away with its buttons: keep the keyboard focus in the section.
    createRef.current?.focus();
  };

  return (
    <section class="miams-view" aria-labelledby="miams-view-title">
      <h1 id="miams-view-title" class="miams-view__title" tabIndex={-1}>
        {t("gallery.title")}
      </h1>
      <h2 class="miams-view__section">{t("gallery.official")}</h2>
      <div class="miams-view__grid">
        {builtinMiams.map((miam) => (
          <GalleryCard
            key={miam.id}
            miam={miam}
            active={miam.id === activeId}
            onSelect={onSelect}
            onDuplicate={onDuplicate}
          />
        ))}
      </div>
      <div class="miams-view__section-row">
        <h2 class="miams-view__section">{t("gallery.custom")}</h2>
        <button ref={createRef} type="button" class="miams-view__cta" onClick={onCreate}>
          {t("gallery.newMiam")}
        </button>
      </div>
      {customMiams.length === 0 ? (
        <p class="miams-view__empty">{t("gallery.empty")}</p>
      ) : (
        <div class="miams-view__grid miams-view__grid--custom">
          {customMiams.map((miam) => (
            <GalleryCard
              key={miam.id}
              miam={miam}
              active={miam.id === activeId}
              onSelect={onSelect}
              onEdit={onEdit}
              onDuplicate={onDuplicate}
              onDelete={askDelete}
            />
          ))}
        </div>
      )}
      {pending && (
        <div
          class="miams-view__confirm"
          role="alertdialog"
          aria-labelledby="miam-delete-confirm-text"
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              // Handled here: Escape must not also call off a rewrite in flight.
              e.preventDefault();
              e.stopPropagation();
              cancelDelete();
            }
          }}
        >
          <p id="miam-delete-confirm-text" class="miams-view__confirm-text">
            {tp("gallery.deleteConfirm", { name: pending.name })}
          </p>
          <div class="miams-view__confirm-actions">
            <button
              ref={cancelRef}
              type="button"
              class="miams-view__confirm-cancel"
              onClick={cancelDelete}
            >
              {t("gallery.cancel")}
            </button>
            <button type="button" class="miams-view__confirm-delete" onClick={confirmDelete}>
              {t("gallery.delete")}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
