import { useState } from "preact/hooks";
import {
  type EndpointState,
  normalizeBaseAddress,
  type ProviderId,
  requestEndpoint,
} from "../settings/endpoint";
import { useI18n } from "./i18n-context";

export interface ProviderSectionProps {
  endpoint: EndpointState;
}

type Outcome = { kind: "none" } | { kind: "unchanged" } | { kind: "refused"; detail: string };

/**
 * Where the rewrites go. The page only asks: the host names the origin in a
 * dialog of its own and, on the user's yes, loads the page again.
 */
export function ProviderSection({ endpoint }: ProviderSectionProps) {
  const { t } = useI18n();
  const [chosen, setChosen] = useState<ProviderId>(endpoint.provider);
  const [address, setAddress] = useState(endpoint.compatibleOrigin ?? "");
  const [asking, setAsking] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>({ kind: "none" });
  const [touched, setTouched] = useState(false);

  const normalized = normalizeBaseAddress(address);
  const target = chosen === "compatible" ? (normalized.ok ? normalized.origin : null) : undefined;
  const differs =
    chosen !== endpoint.provider || (chosen === "compatible" && target !== endpoint.origin);
  const canApply = !asking && differs && target !== null;

  const apply = async () => {
    setTouched(true);
    if (!canApply) return;
    setAsking(true);
    setOutcome({ kind: "none" });
    try {
      const changed = await requestEndpoint(chosen, target ?? undefined);
      // On a change the host loads the page again; nothing more to show.
      if (!changed) setOutcome({ kind: "unchanged" });
    } catch (error) {
      setOutcome({ kind: "refused", detail: error instanceof Error ? error.message : "" });
    } finally {
      setAsking(false);
    }
  };

  const problem = chosen === "compatible" && touched && !normalized.ok ? normalized.problem : null;

  return (
    <section class="settings-section" aria-labelledby="settings-provider">
      <h2 id="settings-provider" class="settings-section__title">
        {t("settings.provider.title")}
      </h2>
      <div class="settings-section__body">
        <div class="settings-radio-group" role="radiogroup" aria-labelledby="settings-provider">
          {(["openai", "compatible"] as ProviderId[]).map((id) => (
            <label key={id} class="settings-radio">
              <input
                type="radio"
                name="provider"
                value={id}
                checked={chosen === id}
                onChange={() => {
                  setChosen(id);
                  setOutcome({ kind: "none" });
                }}
              />
              {t(`settings.provider.${id}`)}
            </label>
          ))}
        </div>
        {chosen === "compatible" && (
          <div class="settings-field">
            <label class="settings-field__label" for="settings-base-url">
              {t("settings.provider.baseUrl")}
            </label>
            <input
              id="settings-base-url"
              class="settings-field__input"
              type="url"
              value={address}
              placeholder={t("settings.provider.baseUrlPlaceholder")}
              autocomplete="off"
              autocapitalize="off"
              spellcheck={false}
              aria-invalid={problem ? true : undefined}
              aria-describedby={problem ? "settings-base-url-problem" : undefined}
              onInput={(e) => {
                setAddress(e.currentTarget.value);
                setOutcome({ kind: "none" });
              }}
              onBlur={() => setTouched(address.trim() !== "")}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void apply();
                }
              }}
            />
            {problem && (
              <p
                id="settings-base-url-problem"
                class="settings-feedback settings-feedback--error"
                role="alert"
              >
                {t(`settings.provider.problems.${problem}`)}
              </p>
            )}
          </div>
        )}
        {differs && (
          <div class="settings-key-actions">
            <button
              type="button"
              class="settings-action-btn"
              disabled={asking || (chosen === "compatible" && touched && !normalized.ok)}
              aria-busy={asking ? true : undefined}
              onClick={apply}
            >
              {asking ? t("settings.provider.applying") : t("settings.provider.apply")}
            </button>
          </div>
        )}
        {differs && <p class="settings-field__hint">{t("settings.provider.confirmHint")}</p>}
        {outcome.kind === "unchanged" && (
          <p class="settings-feedback settings-feedback--warn" role="status">
            {t("settings.provider.notChanged")}
          </p>
        )}
        {outcome.kind === "refused" && (
          <div class="settings-feedback settings-feedback--error" role="alert">
            <p>{t("settings.provider.refused")}</p>
            {outcome.detail && <span>{outcome.detail}</span>}
          </div>
        )}
        <p class="settings-provider-active" role="status">
          {t("settings.provider.current")} <strong>{endpoint.origin}</strong>
        </p>
      </div>
    </section>
  );
}
