import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The built assets are embedded in the native shell and served from its own scheme,
// so every URL in the output is relative.
export default defineConfig({
  plugins: [react()],
  base: "./",
  build: {
    outDir: process.env.VD_WEB_OUT_DIR ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
  },
  test: {
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
    environment: "node",
    // Some tables process seconds of audio; small, busy machines need more than the default 5 s.
    testTimeout: 30_000,
  },
});
