import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { createLocaleContext, type LocaleContext } from "../i18n/i18n";

export type { LocaleContext };

/** The localisation context the shell offers every view. */
export const LocalizationContext = createContext<LocaleContext>(createLocaleContext("fr"));

export function useI18n(): LocaleContext {
  return useContext(LocalizationContext);
}
