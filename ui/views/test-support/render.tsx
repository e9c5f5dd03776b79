import { render } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { createLocaleContext, type Locale } from "../../i18n/i18n";
import { LocalizationContext } from "../i18n-context";

/** Renders a view under the localisation context of `locale`; `rerenderIn` switches it. */
export function renderIn(locale: Locale, ui: ComponentChildren) {
  const result = render(
    <LocalizationContext.Provider value={createLocaleContext(locale)}>
      {ui}
    </LocalizationContext.Provider>,
  );
  return {
    ...result,
    rerenderIn: (next: Locale, nextUi: ComponentChildren = ui) =>
      result.rerender(
        <LocalizationContext.Provider value={createLocaleContext(next)}>
          {nextUi}
        </LocalizationContext.Provider>,
      ),
  };
}
