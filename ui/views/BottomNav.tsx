import { useI18n } from "./i18n-context";

export type View = "home" | "miams" | "create" | "settings";

const items: { view: View; labelKey: string; icon: string }[] = [
  { view: "home", labelKey: "nav.home", icon: "🏠" },
  { view: "miams", labelKey: "nav.miams", icon: "🎭" },
  { view: "create", labelKey: "nav.create", icon: "✏️" },
  { view: "settings", labelKey: "nav.settings", icon: "⚙️" },
];

export interface BottomNavProps {
  current: View;
  onNavigate: (view: View) => void;
  /** A rewrite is in flight: the home item pulses, whatever view is shown. */
  busy?: boolean;
}

export function BottomNav({ current, onNavigate, busy = false }: BottomNavProps) {
  const { t } = useI18n();
  return (
    <nav class="bottom-nav" aria-label={t("common.navAria")}>
      {items.map((item) => {
        const active = item.view === current;
        return (
          <button
            key={item.view}
            type="button"
            class={active ? "bottom-nav__item bottom-nav__item--active" : "bottom-nav__item"}
            aria-current={active ? "page" : undefined}
            onClick={() => onNavigate(item.view)}
          >
            <span class="bottom-nav__icon" aria-hidden="true">
              {item.icon}
            </span>
            <span class="bottom-nav__label">{t(item.labelKey)}</span>
            {busy && item.view === "home" && (
              <>
                <span class="bottom-nav__busy" aria-hidden="true" />
                <span class="visually-hidden">{`(${t("home.inFlight")})`}</span>
              </>
            )}
          </button>
        );
      })}
    </nav>
  );
}
