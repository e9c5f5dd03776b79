import { useI18n } from "./i18n-context";

export type UpdateBannerState = "idle" | "installing" | "failed";

export interface UpdateBannerProps {
  version: string;
  state: UpdateBannerState;
  onInstall: () => void;
  onLater: () => void;
}

export function UpdateBanner({ version, state, onInstall, onLater }: UpdateBannerProps) {
  const { t, tp } = useI18n();
  return (
    <div class="update-banner" role="status">
      <div class="update-banner__text">
        <span class="update-banner__title">{tp("update.available", { version })}</span>
        {state === "failed" && <span class="update-banner__error">{t("update.failed")}</span>}
      </div>
      {state === "installing" ? (
        <span class="update-banner__progress">{t("update.installing")}</span>
      ) : (
        <div class="update-banner__actions">
          <button type="button" class="update-banner__btn" onClick={onInstall}>
            {t("update.install")}
          </button>
          <button type="button" class="update-banner__later" onClick={onLater}>
            {t("update.later")}
          </button>
        </div>
      )}
    </div>
  );
}
