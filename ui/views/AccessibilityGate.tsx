import { useI18n } from "./i18n-context";

export interface AccessibilityGateProps {
  onOpenSettings: () => void;
}

export function AccessibilityGate({ onOpenSettings }: AccessibilityGateProps) {
  const { t } = useI18n();
  return (
    <section class="accessibility-gate" aria-labelledby="accessibility-gate-title">
      <div class="accessibility-gate__icon" aria-hidden="true">
        🔒
      </div>
      <h1 id="accessibility-gate-title" class="accessibility-gate__title">
        {t("accessibility.title")}
      </h1>
      <p class="accessibility-gate__body">{t("accessibility.body")}</p>
      <p class="accessibility-gate__body">{t("accessibility.fix")}</p>
      <button
        type="button"
        class="settings-action-btn settings-action-btn--block"
        onClick={onOpenSettings}
      >
        {t("accessibility.open")}
      </button>
      <p class="accessibility-gate__path">{t("accessibility.path")}</p>
      <p class="accessibility-gate__note">{t("accessibility.settingsHint")}</p>
    </section>
  );
}
