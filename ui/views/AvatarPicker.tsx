import { useId, useState } from "preact/hooks";
import {
  avatarEmojis,
  type MascotCategory,
  mascotCategories,
  mascotImage,
  mascotLabel,
  searchMascots,
} from "../miams/mascots/catalogue";
import type { MiamVisual } from "../miams/miam";
import { useI18n } from "./i18n-context";
import { tabListKeyDown } from "./tabKeys";

type Tab = MiamVisual["kind"];
const tabs: Tab[] = ["mascot", "emoji", "none"];

export interface AvatarPickerProps {
  /** The visual the MIAM shows (as resolved), which decides the first tab and the selection. */
  visual: MiamVisual;
  onPick: (visual: MiamVisual) => void;
}

export function AvatarPicker({ visual, onPick }: AvatarPickerProps) {
  const { locale, t } = useI18n();
  const [tab, setTab] = useState<Tab>(visual.kind);
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState<MascotCategory | null>(null);
  const baseId = useId();
  const tabId = (name: Tab) => `${baseId}-tab-${name}`;
  const panelId = (name: Tab) => `${baseId}-panel-${name}`;
  const categoryId = (choice: MascotCategory | null) => `${baseId}-category-${choice ?? "all"}`;
  const gridId = `${baseId}-grid`;

  const mascots = tab === "mascot" ? searchMascots(query, locale, category ?? undefined) : [];
  const categoryChoices: (MascotCategory | null)[] = [null, ...mascotCategories];

  return (
    <div class="avatar-picker">
      <div
        class="avatar-picker__tabs"
        role="tablist"
        aria-label={t("avatarPicker.appearance")}
        onKeyDown={tabListKeyDown(tabs, tab, setTab)}
      >
        {tabs.map((name) => {
          const selected = name === tab;
          return (
            <button
              key={name}
              id={tabId(name)}
              type="button"
              role="tab"
              class={
                selected ? "avatar-picker__tab avatar-picker__tab--active" : "avatar-picker__tab"
              }
              aria-selected={selected}
              aria-controls={panelId(name)}
              tabIndex={selected ? 0 : -1}
              onClick={() => setTab(name)}
            >
              {t(`avatarPicker.tab.${name}`)}
            </button>
          );
        })}
      </div>
      {/* One panel per tab, so each tab controls an element that exists; only the shown one has content. */}
      {tabs
        .filter((name) => name !== tab)
        .map((name) => (
          <div
            key={name}
            id={panelId(name)}
            class="avatar-picker__panel"
            role="tabpanel"
            aria-labelledby={tabId(name)}
            hidden
          />
        ))}
      <div
        key={tab}
        id={panelId(tab)}
        class="avatar-picker__panel"
        role="tabpanel"
        aria-labelledby={tabId(tab)}
      >
        {tab === "mascot" && (
          <>
            <input
              type="search"
              class="avatar-picker__search"
              placeholder={t("avatarPicker.searchPlaceholder")}
              aria-label={t("avatarPicker.searchPlaceholder")}
              value={query}
              onInput={(e) => setQuery(e.currentTarget.value)}
              autocomplete="off"
              spellcheck={false}
            />
            <div
              class="avatar-picker__categories"
              role="tablist"
              aria-label={t("avatarPicker.categories")}
              onKeyDown={tabListKeyDown(categoryChoices, category, setCategory)}
            >
              {categoryChoices.map((choice) => {
                const selected = choice === category;
                return (
                  <button
                    key={choice ?? "all"}
                    id={categoryId(choice)}
                    type="button"
                    role="tab"
                    aria-controls={gridId}
                    tabIndex={selected ? 0 : -1}
                    class={
                      selected
                        ? "avatar-picker__category avatar-picker__category--active"
                        : "avatar-picker__category"
                    }
                    aria-selected={selected}
                    onClick={() => setCategory(choice)}
                  >
                    {choice
                      ? t(`avatarPicker.category.${choice}`)
                      : t("avatarPicker.allCategories")}
                  </button>
                );
              })}
            </div>
            <div
              id={gridId}
              class="avatar-picker__grid"
              role="tabpanel"
              aria-labelledby={categoryId(category)}
            >
              {mascots.map((mascot) => {
                const selected = visual.kind === "mascot" && visual.mascotId === mascot.id;
                const label = mascotLabel(mascot, locale);
                return (
                  <button
                    key={mascot.id}
                    type="button"
                    class={
                      selected
                        ? "avatar-picker__item avatar-picker__item--selected"
                        : "avatar-picker__item"
                    }
                    aria-pressed={selected}
                    title={label}
                    onClick={() => onPick({ kind: "mascot", mascotId: mascot.id })}
                  >
                    <img src={mascotImage(mascot.id, "md")} alt="" draggable={false} />
                    <span class="avatar-picker__item-label">{label}</span>
                  </button>
                );
              })}
            </div>
          </>
        )}
        {tab === "emoji" && (
          <div class="avatar-picker__emoji-grid">
            {avatarEmojis.map((emoji) => {
              const selected = visual.kind === "emoji" && visual.emoji === emoji;
              return (
                <button
                  key={emoji}
                  type="button"
                  class={
                    selected
                      ? "avatar-picker__emoji avatar-picker__emoji--selected"
                      : "avatar-picker__emoji"
                  }
                  aria-pressed={selected}
                  onClick={() => onPick({ kind: "emoji", emoji })}
                >
                  {emoji}
                </button>
              );
            })}
          </div>
        )}
        {tab === "none" && (
          <>
            <p class="avatar-picker__none-help">{t("avatarPicker.noneHelp")}</p>
            <button
              type="button"
              class={
                visual.kind === "none"
                  ? "avatar-picker__none-btn avatar-picker__none-btn--selected"
                  : "avatar-picker__none-btn"
              }
              aria-pressed={visual.kind === "none"}
              onClick={() => onPick({ kind: "none" })}
            >
              {t("avatarPicker.noneButton")}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
