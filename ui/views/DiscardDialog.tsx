import { useLayoutEffect, useRef } from "preact/hooks";
import { useI18n } from "./i18n-context";

export interface DiscardDialogProps {
  onKeep: () => void;
  onDiscard: () => void;
}

/** Asks before unsaved edits are thrown away; Escape keeps editing. */
export function DiscardDialog({ onKeep, onDiscard }: DiscardDialogProps) {
  const { t } = useI18n();
  const keepRef = useRef<HTMLButtonElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  // Before the paint: a key pressed as the question appears must reach its safe button.
  useLayoutEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    keepRef.current?.focus();
    return () => {
      if (previous?.isConnected) previous.focus();
    };
  }, []);
  return (
    <div class="discard-dialog">
      <div
        ref={dialogRef}
        class="discard-dialog__panel"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="discard-dialog-text"
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onKeep();
          }
          // Keep the focus inside the two buttons while the question is open.
          if (e.key === "Tab") {
            const buttons = dialogRef.current?.querySelectorAll("button");
            const first = buttons?.[0];
            const last = buttons?.[buttons.length - 1];
            if (e.shiftKey && document.activeElement === first) {
              e.preventDefault();
              last?.focus();
            } else if (!e.shiftKey && document.activeElement === last) {
              e.preventDefault();
              first?.focus();
            }
          }
        }}
      >
        <p id="discard-dialog-text" class="discard-dialog__text">
          {t("editor.discardTitle")}
        </p>
        <div class="discard-dialog__actions">
          <button ref={keepRef} type="button" class="discard-dialog__keep" onClick={onKeep}>
            {t("editor.discardKeep")}
          </button>
          <button type="button" class="discard-dialog__discard" onClick={onDiscard}>
            {t("editor.discardConfirm")}
          </button>
        </div>
      </div>
    </div>
  );
}
