import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../host/bridge";
import { type Locale, platformOf, unsignedNoteKey } from "../i18n/i18n";
import {
  type ApiKeyStatus,
  deleteApiKey,
  KeySaveError,
  keySaveMessageKey,
  saveAndVerifyApiKey,
} from "../settings/apiKey";
import { defaultEndpoint, type EndpointState, fetchModelIds } from "../settings/endpoint";
import {
  type AppSettings,
  modelLabel,
  normalizeModelName,
  openaiModels,
  saveSettings,
  type Theme,
} from "../settings/settings";
import { DesktopDiagnostics } from "./DesktopDiagnostics";
import { useI18n } from "./i18n-context";
import { API_KEYS_PAGE_URL, SOURCE_REPOSITORY_URL } from "./links";
import { ProviderSection } from "./ProviderSection";

export interface SettingsViewProps {
  settings: AppSettings;
  keyStatus: ApiKeyStatus;
  storedKeyPresent: boolean;
  envFallbackActive: boolean;
  onSettingsChanged: (settings: AppSettings) => void;
  onKeyStatusChanged: (status: ApiKeyStatus) => void;
  onStoredKeyChanged: (present: boolean) => void;
  /** The API server in use (OpenAI unless the user confirmed another). */
  endpoint?: EndpointState;
  /** Opened to show the desktop block (from a failed capture): it is brought into view. */
  revealDesktop?: boolean;
}

type SaveState = "idle" | "saved" | "error";

const savedNoticeMs = 3000;

function openUrl(url: string) {
  invoke("opener.open_url", { url }).catch(() => {});
}

export function SettingsView({
  settings,
  keyStatus,
  storedKeyPresent,
  envFallbackActive,
  onSettingsChanged,
  onKeyStatusChanged,
  onStoredKeyChanged,
  endpoint = defaultEndpoint,
  revealDesktop = false,
}: SettingsViewProps) {
  const { t } = useI18n();
  const compatible = endpoint.provider === "compatible";
  // A compatible server's own models, as suggestions for the free-text field.
  const [modelIds, setModelIds] = useState<string[]>([]);
  // What the user is typing; stored when the field is left, so a save that
  // completes meanwhile never overwrites the typing.
  const [modelDraft, setModelDraft] = useState(settings.compatibleModel);
  const [version, setVersion] = useState("");
  const [keyInput, setKeyInput] = useState("");
  const [keyShown, setKeyShown] = useState(false);
  const [replacing, setReplacing] = useState(false);
  const [saveState, setSaveState] = useState<SaveState>("idle");
  // The failure as a message key in the page's language, with the host's words kept apart.
  const [errorMessage, setErrorMessage] = useState<{ key: string; detail: string | null } | null>(
    null,
  );
  const [saving, setSaving] = useState(false);
  // Bumped after a failed store so that the controls show the stored value again.
  const [, setRevision] = useState(0);
  const keyInputRef = useRef<HTMLInputElement>(null);
  const replaceRef = useRef<HTMLButtonElement>(null);
  // The control that had the focus may go away (Save, Delete): the next one takes it.
  const focusSoon = (target: { current: HTMLElement | null }) =>
    setTimeout(() => target.current?.focus(), 0);
  const alive = useRef(true);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    invoke("app.info")
      .then((info) => {
        if (alive.current && info && typeof info.version === "string") setVersion(info.version);
      })
      .catch(() => {});
    return () => {
      alive.current = false;
      clearTimeout(savedTimer.current);
    };
  }, []);

  useEffect(() => {
    if (!compatible) return;
    invoke("credentials.get_api_key")
      .catch(() => null)
      .then((key) => fetchModelIds(endpoint.origin, typeof key === "string" ? key.trim() : null))
      .then((ids) => {
        if (alive.current) setModelIds(ids);
      });
  }, [compatible, endpoint.origin]);

  const refresh = () => {
    if (alive.current) setRevision((n) => n + 1);
  };

  // A change made while an earlier one is still being stored builds on it, so
  // two quick changes (theme, then language) both survive.
  const pending = useRef<AppSettings | null>(null);
  const current = () => pending.current ?? settings;

  const store = async (next: AppSettings) => {
    pending.current = next;
    try {
      await saveSettings(next);
    } catch {
      if (pending.current === next) pending.current = null;
      refresh();
      return;
    }
    if (pending.current === next) pending.current = null;
    onSettingsChanged(next);
  };

  const change = <K extends keyof AppSettings>(field: K, value: AppSettings[K]) =>
    store({ ...current(), [field]: value });

  const changeLaunch = async (wanted: boolean) => {
    let enabled: boolean;
    try {
      await invoke(wanted ? "autostart.enable" : "autostart.disable");
      enabled = (await invoke("autostart.is_enabled")) === true;
    } catch {
      refresh();
      return;
    }
    await store({ ...current(), launchAtStartup: enabled });
    refresh();
  };

  const resetKeyForm = (replace: boolean) => {
    setReplacing(replace);
    setKeyInput("");
    setKeyShown(false);
    setSaveState("idle");
    setErrorMessage(null);
  };

  const startReplace = () => {
    resetKeyForm(true);
    focusSoon(keyInputRef);
  };

  const saveKey = async () => {
    const key = keyInput.trim();
    if (key === "" || saving) return;
    setSaving(true);
    try {
      await saveAndVerifyApiKey(key);
      if (!alive.current) return;
      onStoredKeyChanged(true);
      resetKeyForm(false);
      setSaveState("saved");
      onKeyStatusChanged("stored");
      focusSoon(replaceRef);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => {
        if (alive.current) setSaveState((state) => (state === "saved" ? "idle" : state));
      }, savedNoticeMs);
    } catch (error) {
      if (!alive.current) return;
      setSaveState("error");
      setErrorMessage({
        key: keySaveMessageKey(error),
        detail: error instanceof KeySaveError ? error.detail : null,
      });
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const deleteKey = async () => {
    try {
      await deleteApiKey();
    } catch {
      return;
    }
    if (!alive.current) return;
    resetKeyForm(false);
    onStoredKeyChanged(false);
    onKeyStatusChanged("none");
    focusSoon(keyInputRef);
  };

  const showKeyField = !storedKeyPresent || replacing;
  const toggleEnabled = replacing && keyInput !== "";

  return (
    <section class="settings-view" aria-labelledby="settings-view-title">
      <header class="settings-view__header">
        <h1 id="settings-view-title" class="settings-view__title" tabIndex={-1}>
          {t("settings.title")}
        </h1>
      </header>
      <div class="settings-view__scroll">
        <ProviderSection endpoint={endpoint} />

        <section class="settings-section" aria-labelledby="settings-openai">
          <h2 id="settings-openai" class="settings-section__title">
            {compatible ? t("settings.provider.key") : t("settings.openai")}
          </h2>
          <div class="settings-section__body">
            <span
              class={`api-key-badge api-key-badge--${keyStatus}`}
              role="status"
              aria-live="polite"
            >
              {t(`settings.apiKeyStatus.${keyStatus}`)}
            </span>
            {compatible && <p class="settings-field__hint">{t("settings.provider.keyHelp")}</p>}
            {envFallbackActive && !compatible && (
              <p class="settings-feedback settings-feedback--warn" role="status">
                {t("settings.envFallbackWarning")}
              </p>
            )}
            {storedKeyPresent && !replacing && (
              <div class="settings-key-actions">
                <button
                  ref={replaceRef}
                  type="button"
                  class="settings-action-btn settings-action-btn--secondary"
                  onClick={startReplace}
                >
                  {t("settings.replaceKey")}
                </button>
                <button type="button" class="settings-link-btn" onClick={deleteKey}>
                  {t("settings.deleteKey")}
                </button>
              </div>
            )}
            {showKeyField && (
              <div class="settings-field">
                <label class="settings-field__label" for="settings-api-key">
                  {t("settings.apiKey")}
                </label>
                <div class="settings-field__row">
                  <input
                    ref={keyInputRef}
                    id="settings-api-key"
                    class="settings-field__input"
                    type={keyShown ? "text" : "password"}
                    value={keyInput}
                    placeholder={t("settings.apiKeyPlaceholder")}
                    autocomplete="off"
                    autocapitalize="off"
                    spellcheck={false}
                    aria-describedby={saveState === "error" ? "settings-key-error" : undefined}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        void saveKey();
                      }
                    }}
                    onInput={(e) => {
                      setKeyInput(e.currentTarget.value);
                      setSaveState("idle");
                      setErrorMessage(null);
                    }}
                  />
                  <button
                    type="button"
                    class="settings-field__toggle"
                    aria-label={keyShown ? t("settings.hideKey") : t("settings.showKey")}
                    aria-pressed={keyShown}
                    disabled={!toggleEnabled}
                    onClick={() => setKeyShown((shown) => !shown)}
                  >
                    {keyShown ? t("settings.hideKeyShort") : t("settings.showKeyShort")}
                  </button>
                </div>
              </div>
            )}
            {showKeyField && (keyInput.trim() !== "" || replacing) && (
              <div class="settings-key-actions">
                {keyInput.trim() !== "" && (
                  <button
                    type="button"
                    class="settings-action-btn"
                    disabled={saving}
                    aria-busy={saving ? true : undefined}
                    onClick={saveKey}
                  >
                    {saving ? t("settings.savingKey") : t("settings.saveKey")}
                  </button>
                )}
                {replacing && (
                  <button
                    type="button"
                    class="settings-link-btn"
                    onClick={() => resetKeyForm(false)}
                  >
                    {t("settings.cancelReplace")}
                  </button>
                )}
              </div>
            )}
            {saveState === "saved" && (
              <p class="settings-feedback settings-feedback--ok" role="status">
                {t("settings.apiKeyJustSaved")}
              </p>
            )}
            {saveState === "error" && errorMessage && (
              <div
                id="settings-key-error"
                class="settings-feedback settings-feedback--error"
                role="alert"
              >
                <p>{t(errorMessage.key)}</p>
                {errorMessage.detail && (
                  <details class="settings-feedback__detail">
                    <summary>{t("settings.errorDetail")}</summary>
                    <span>{errorMessage.detail}</span>
                  </details>
                )}
              </div>
            )}
            {!compatible && (
              <button
                type="button"
                class="settings-link-btn"
                onClick={() => openUrl(API_KEYS_PAGE_URL)}
              >
                {t("settings.apiKeyHelp")}
              </button>
            )}
            {compatible ? (
              <div class="settings-field settings-field--model">
                <label class="settings-field__label" for="settings-model">
                  {t("settings.provider.model")}
                </label>
                <input
                  id="settings-model"
                  class="settings-field__input"
                  type="text"
                  list="settings-model-suggestions"
                  value={modelDraft}
                  placeholder={t("settings.provider.modelPlaceholder")}
                  autocomplete="off"
                  autocapitalize="off"
                  spellcheck={false}
                  aria-describedby="settings-model-help"
                  onInput={(e) => setModelDraft(e.currentTarget.value)}
                  onChange={(e) => {
                    const model = normalizeModelName(e.currentTarget.value);
                    setModelDraft(model);
                    void change("compatibleModel", model);
                  }}
                />
                <datalist id="settings-model-suggestions">
                  {modelIds.map((id) => (
                    <option key={id} value={id} />
                  ))}
                </datalist>
                <p id="settings-model-help" class="settings-field__hint">
                  {t("settings.provider.modelHelp")}
                </p>
              </div>
            ) : (
              <div class="settings-field settings-field--model">
                <label class="settings-field__label" for="settings-model">
                  {t("settings.model")}
                </label>
                <select
                  id="settings-model"
                  class="settings-field__select"
                  value={settings.openaiModel}
                  onChange={(e) => change("openaiModel", e.currentTarget.value)}
                >
                  {openaiModels.map((model) => (
                    <option key={model.id} value={model.id}>
                      {model.label}
                    </option>
                  ))}
                </select>
              </div>
            )}
            <p class="settings-model-active" role="status">
              {t("settings.modelActive")}{" "}
              <strong>
                {compatible ? settings.compatibleModel : modelLabel(settings.openaiModel)}
              </strong>
            </p>
          </div>
        </section>

        <section class="settings-section" aria-labelledby="settings-appearance">
          <h2 id="settings-appearance" class="settings-section__title">
            {t("settings.appearance")}
          </h2>
          <div class="settings-section__body">
            <div
              class="settings-radio-group"
              role="radiogroup"
              aria-labelledby="settings-appearance"
            >
              {(["light", "dark"] as Theme[]).map((theme) => (
                <label key={theme} class="settings-radio">
                  <input
                    type="radio"
                    name="theme"
                    value={theme}
                    checked={settings.theme === theme}
                    onChange={() => change("theme", theme)}
                  />
                  {theme === "light" ? t("settings.themeLight") : t("settings.themeDark")}
                </label>
              ))}
            </div>
          </div>
        </section>

        <section class="settings-section" aria-labelledby="settings-language">
          <h2 id="settings-language" class="settings-section__title">
            {t("settings.language")}
          </h2>
          <div class="settings-section__body">
            <div class="settings-radio-group" role="radiogroup" aria-labelledby="settings-language">
              {(["fr", "en"] as Locale[]).map((locale) => (
                <label key={locale} class="settings-radio" lang={locale}>
                  <input
                    type="radio"
                    name="locale"
                    value={locale}
                    checked={settings.locale === locale}
                    onChange={() => change("locale", locale)}
                  />
                  {locale === "fr" ? t("settings.localeFr") : t("settings.localeEn")}
                </label>
              ))}
            </div>
          </div>
        </section>

        <section class="settings-section" aria-labelledby="settings-rewriting">
          <h2 id="settings-rewriting" class="settings-section__title">
            {t("settings.rewriting")}
          </h2>
          <div class="settings-section__body">
            <label class="settings-toggle">
              <input
                type="checkbox"
                checked={settings.selectAllBeforeRewrite}
                aria-describedby="settings-select-all-help"
                onChange={(e) => change("selectAllBeforeRewrite", e.currentTarget.checked)}
              />
              {t("settings.selectAllBeforeRewrite")}
            </label>
            <p id="settings-select-all-help" class="settings-toggle__help">
              {t("settings.selectAllBeforeRewriteHelp")}
            </p>
          </div>
        </section>

        <section class="settings-section" aria-labelledby="settings-startup">
          <h2 id="settings-startup" class="settings-section__title">
            {t("settings.startup")}
          </h2>
          <div class="settings-section__body">
            <label class="settings-toggle">
              <input
                type="checkbox"
                checked={settings.launchAtStartup}
                onChange={(e) => changeLaunch(e.currentTarget.checked)}
              />
              {t("settings.launchAtStartup")}
            </label>
          </div>
        </section>

        <DesktopDiagnostics reveal={revealDesktop} />

        <section class="settings-section" aria-labelledby="settings-about">
          <h2 id="settings-about" class="settings-section__title">
            {t("settings.about")}
          </h2>
          <div class="settings-section__body">
            <p class="settings-about__line">
              <span class="settings-about__label">{t("settings.version")}</span>
              <span>{version}</span>
            </p>
            <p class="settings-about__note">{t(unsignedNoteKey(platformOf()))}</p>
            <button
              type="button"
              class="settings-link-btn"
              onClick={() => openUrl(SOURCE_REPOSITORY_URL)}
            >
              {t("settings.repository")}
            </button>
          </div>
        </section>
      </div>
    </section>
  );
}
