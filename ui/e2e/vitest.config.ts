import { defineConfig } from "vitest/config";

// Browser tests: node drives chromium against the built page (run `npm run build` first).
export default defineConfig({
  root: __dirname,
  define: { __QUILLET_OPENAI_BASE_URL__: JSON.stringify("https://api.openai.com") },
  test: {
    environment: "node",
    include: ["**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
