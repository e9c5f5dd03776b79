import { loadLocale } from "./i18n/i18n";

// Views are drawn on their own in most tests, without the shell that fetches
// the dictionaries first.
await Promise.all([loadLocale("fr"), loadLocale("en")]);
