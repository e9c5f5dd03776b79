import { useI18n } from "./i18n-context";

export type UpdateBannerState = "idle" | "installing" | "failed";

export interface UpdateBannerProps {
  version: string;
  state: UpdateBannerState;
  /** Download progress while installing, in percent; null when the size is unknown. */
  progress?: number | null;
  onInstall: () => void;
  onLater: () => void;
}

export function UpdateBanner({
  version,
  state,
  progress = null,
  onInstall,
  onLater,
}: UpdateBannerProps) {
  const { t, tp } = useI18n();
  // The version is its own unbreakable piece of the title.
  const [before = "", after = ""] = t("update.available").split("{version}");
  return (
    <div class="update-banner" role="status">
      <div class="update-banner__text">
        <span class="update-banner__title">
          {before}
          <span class="update-banner__version">{version}</span>
          {after}
        </span>
        {state === "failed" && <span class="update-banner__error">{t("update.failed")}</span>}
      </div>
      {state === "installing" ? (
        <span class="update-banner__progress">
          {progress === null
            ? t("update.installing")
            : tp("update.downloading", { percent: String(progress) })}
          {progress !== null && (
            <progress
              class="update-banner__meter"
              max={100}
              value={progress}
              aria-label={t("update.installing")}
            />
          )}
        </span>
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
