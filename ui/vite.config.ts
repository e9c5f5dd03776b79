import preact from "@preact/preset-vite";
import { defineConfig } from "vitest/config";

// The built page is compiled into the host executable; asset names carry the
// content digest so the host's path table and the scripts always match.
export default defineConfig({
  root: ".",
  base: "/",
  plugins: [preact()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  define: {
    __QUILLET_OPENAI_BASE_URL__: JSON.stringify(
      process.env.QUILLET_OPENAI_BASE_URL ?? "https://api.openai.com",
    ),
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./vitest.setup.ts"],
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules", "dist", "e2e/**"],
  },
});
