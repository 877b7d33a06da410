import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";

// React DOM runs almost all of its code at start-up, but the engine would compile its functions one at
// a time as each is first called, on the page's thread (some 15 ms in the task that evaluates it). The
// hint, first in the file, has Chromium compile them all while the file streams in, off that thread;
// other engines read it as a comment. Added after minifying, which drops comments. (It moves the code
// down a line, which a source map of the build does not follow.)
function compileHints(): Plugin {
  return {
    name: "compile-hints",
    apply: "build",
    enforce: "post",
    renderChunk: {
      order: "post",
      handler(code, chunk) {
        if (!chunk.moduleIds.some((id) => /react-dom-client\.production\.js$/.test(id))) return null;
        return { code: `//# allFunctionsCalledOnLoad\n${code}`, map: null };
      },
    },
  };
}

// The built assets are embedded in the native shell and served from its own scheme,
// so every URL in the output is relative.
export default defineConfig({
  plugins: [react(), compileHints()],
  base: "./",
  build: {
    outDir: process.env.VD_WEB_OUT_DIR ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    // No <link rel="modulepreload"> is added for the files a dynamic import depends on: adding them is
    // a request each, all in the task that asks for the import (some 10 ms at start-up), where the
    // module loader asks for each file as it reaches it. The files come from the shell's own scheme,
    // without a network's round trips; the styles of a dynamic import are still added.
    modulePreload: false,
  },
  test: {
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
    environment: "node",
    // Some tables process seconds of audio; small, busy machines need more than the default 5 s.
    testTimeout: 30_000,
  },
});
