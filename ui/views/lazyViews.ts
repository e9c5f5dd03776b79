import type { ComponentProps } from "preact";
import { lazyView } from "./lazy";
import type { MiamEditor as Editor } from "./MiamEditor";
import type { MiamsView as Gallery } from "./MiamsView";
import type { SettingsView as Settings } from "./SettingsView";

// Only the shell and the home view are in the start-up script; these views
// come in their own files the first time they are shown.
export const MiamsView = lazyView<ComponentProps<typeof Gallery>>(() =>
  import("./MiamsView").then((m) => m.MiamsView),
);
export const MiamEditor = lazyView<ComponentProps<typeof Editor>>(() =>
  import("./MiamEditor").then((m) => m.MiamEditor),
);
export const SettingsView = lazyView<ComponentProps<typeof Settings>>(() =>
  import("./SettingsView").then((m) => m.SettingsView),
);

/** Fetches every view's code now (tests, or a moment when nothing else runs). */
export function preloadViews(): Promise<void> {
  return Promise.all([MiamsView.preload(), MiamEditor.preload(), SettingsView.preload()]).then(
    () => {},
  );
}
