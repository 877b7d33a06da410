import { defineConfig } from "vitest/config";

// Browser tests: the built interface in Debian's Chromium; one file at a time keeps them steady on small machines.
export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 240_000,
    hookTimeout: 240_000,
    fileParallelism: false,
  },
});
