import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";

/** A view whose code is fetched the first time it is shown. */
export interface LazyView<P> {
  View: ComponentType<P>;
  /** Fetches the code now; resolves once the view renders at once. */
  preload: () => Promise<void>;
}

/**
 * Wraps a dynamically imported view: until its code has arrived the wrapper
 * draws nothing, then the view with the same props. Once loaded, every later
 * render is immediate.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<void> | null = null;
  const preload = () => {
    pending ??= load().then(
      (component) => {
        loaded = component;
      },
      (error: unknown) => {
        // A later showing may try again.
        pending = null;
        throw error;
      },
    );
    return pending;
  };
  function View(props: P) {
    const [, setReady] = useState(loaded !== null);
    useEffect(() => {
      if (loaded) return;
      let live = true;
      preload().then(
        () => live && setReady(true),
        () => {},
      );
      return () => {
        live = false;
      };
    }, []);
    const Loaded = loaded;
    return Loaded ? <Loaded {...props} /> : null;
  }
  return { View, preload };
}
