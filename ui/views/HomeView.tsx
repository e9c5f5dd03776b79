import { localizedMiamText } from "../miams/builtins";
import type { Miam } from "../miams/miam";
import type { RewriteState } from "../rewrite/rewrite";
import { useI18n } from "./i18n-context";
import { MiamAvatar } from "./MiamAvatar";
import { StatusBadge } from "./StatusBadge";

/** The size of the active MIAM's mascot on the home view (the start-up script fetches it early). */
export const HOME_AVATAR_SIZE = "lg";

export interface HomeViewProps {
  miam: Miam;
  rewriteState: RewriteState;
  onCancelRewrite?: () => void;
  onOpenDesktopSettings?: () => void;
}

export function HomeView({
  miam,
  rewriteState,
  onCancelRewrite,
  onOpenDesktopSettings,
}: HomeViewProps) {
  const { locale, t, tp, shortcut } = useI18n();
  const promise = `« ${localizedMiamText(miam, locale)} »`;
  const ready = tp("home.miamReady", { name: miam.name });
  return (
    <section class="home-view">
      <div class="home-view__hero">
        <div
          class="miam-card miam-card--hero miam-card--active"
          style={{ "--miam-color": miam.color }}
        >
          <MiamAvatar miam={miam} size={HOME_AVATAR_SIZE} className="miam-card__avatar" />
          <h1 class="miam-card__name" tabIndex={-1} title={miam.name}>
            {miam.name}
          </h1>
          <p class="miam-card__promise" title={promise}>
            {promise}
          </p>
          <p class="miam-card__ready" title={ready}>
            {ready}
          </p>
        </div>
        <StatusBadge
          state={rewriteState}
          onCancel={onCancelRewrite}
          onOpenDesktopSettings={onOpenDesktopSettings}
        />
        <p class="home-view__hint">
          {t("home.hintLine1")}
          <br />
          {t("home.hintLine2")} <kbd>{shortcut}</kbd>
        </p>
      </div>
    </section>
  );
}
