import { useEffect, useRef } from "preact/hooks";
import { messageForKey } from "../i18n/i18n";
import { helpsInDesktopSettings } from "../rewrite/captureErrors";
import type { RewriteState } from "../rewrite/rewrite";
import { useI18n } from "./i18n-context";

export interface StatusBadgeProps {
  state: RewriteState;
  /** Calls off the rewrite in flight; offered only while processing. */
  onCancel?: () => void;
  /** Opens Settings → Desktop; offered when the failure can be acted on there. */
  onOpenDesktopSettings?: () => void;
}

/** A polite live region: read out whole at each change of the rewrite state. */
export function StatusBadge({ state, onCancel, onOpenDesktopSettings }: StatusBadgeProps) {
  const { locale, t } = useI18n();
  const { status, messageKey, messageDetail } = state;
  const badgeRef = useRef<HTMLDivElement>(null);
  // A new outcome is never left below the fold of a short window.
  useEffect(() => {
    if (status !== "idle") badgeRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [status, messageKey]);
  const message =
    messageKey && status !== "idle" && status !== "processing"
      ? messageForKey(locale, messageKey, messageDetail ?? undefined)
      : "";
  return (
    <div
      ref={badgeRef}
      class={`status-badge status-badge--${status}`}
      role="status"
      aria-live="polite"
      aria-atomic="true"
    >
      <div class="status-badge__line">
        <span class="status-badge__dot" aria-hidden="true" />
        <span class="status-badge__label">{t(`home.status.${status}`)}</span>
        {status === "processing" && onCancel && (
          <button
            type="button"
            class="status-badge__cancel"
            aria-label={t("home.cancelAria")}
            onClick={onCancel}
          >
            {t("home.cancel")}
          </button>
        )}
      </div>
      {message && status === "success" && <p class="status-badge__success">{message}</p>}
      {message && status === "error" && <p class="status-badge__error">{message}</p>}
      {status === "error" &&
        onOpenDesktopSettings &&
        helpsInDesktopSettings(state.captureErrorCode) && (
          <button type="button" class="status-badge__action" onClick={onOpenDesktopSettings}>
            {t("home.openDesktopSettings")}
          </button>
        )}
    </div>
  );
}
