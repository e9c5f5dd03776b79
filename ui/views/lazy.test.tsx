import { cleanup, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { lazyView } from "./lazy";

afterEach(cleanup);

function Greeting({ name }: { name: string }) {
  return <h1>Bonjour {name}</h1>;
}

describe("lazyView", () => {
  it("draws nothing until the code arrives, then the view with its props, at once afterwards", async () => {
    const arrival: { arrive?: () => void } = {};
    let loads = 0;
    const lazy = lazyView<{ name: string }>(() => {
      loads += 1;
      return new Promise((resolve) => {
        arrival.arrive = () => resolve(Greeting);
      });
    });
    const first = render(<lazy.View name="Ada" />);
    expect(first.container.innerHTML).toBe("");
    arrival.arrive?.();
    expect(await screen.findByRole("heading", { name: "Bonjour Ada" })).toBeTruthy();
    first.unmount();

    const again = render(<lazy.View name="Grace" />);
    expect(again.getByRole("heading", { name: "Bonjour Grace" })).toBeTruthy();
    expect(loads).toBe(1);
  });

  it("tries again on a later showing when the code could not be fetched", async () => {
    let attempts = 0;
    const lazy = lazyView<{ name: string }>(() => {
      attempts += 1;
      return attempts === 1 ? Promise.reject(new Error("réseau")) : Promise.resolve(Greeting);
    });
    await expect(lazy.preload()).rejects.toThrow("réseau");
    render(<lazy.View name="Linus" />);
    expect(await screen.findByRole("heading", { name: "Bonjour Linus" })).toBeTruthy();
    expect(attempts).toBe(2);
  });
});
