// `npm run bench`: builds the benchmark page, serves it on 127.0.0.1, runs it in headless Chromium
// and prints the figures.
import { buildPages, launchBrowser, serveDist } from "../tests/e2e/harness";
import { wheelSteps } from "./wheel";
import { startupTasks } from "./startup";
import { findKeys } from "./find";

// `npm run bench -- reader` runs only the pages whose name contains an argument ("wheel": the reader in
// the built interface, scrolled with the wheel; "startup": the long tasks of its start-up; "find": find in the transcript, key by key); `--only=<group>`
// is handed to the pages as "?only=<group>" to run one group of their figures.
const args = process.argv.slice(2);
const only = args.find((arg) => arg.startsWith("--only="))?.slice("--only=".length);
const wanted = args.filter((arg) => !arg.startsWith("--"));
const pages = ["bench/index.html", "bench/reader.html", "bench/timeline.html"].filter((page) => wanted.length === 0 || wanted.some((w) => page.includes(w)));

async function main() {
  const { url, server } = pages.length > 0 ? await serveDist(await buildPages("bench", pages, { production: true })) : await serveDist();
  const browser = await launchBrowser();
  try {
    console.log(`Chromium ${browser.version()}`);
    for (const name of pages) await runPage(browser, url, name);
    if (wanted.length === 0 || wanted.includes("wheel")) await wheelSteps(browser);
    if (wanted.length === 0 || wanted.includes("startup")) await startupTasks(browser);
    if (wanted.length === 0 || wanted.includes("find")) await findKeys(browser);
  } finally {
    await browser.close();
    server.close();
  }
}

async function runPage(browser: import("playwright-core").Browser, url: string, name: string) {
  {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    if (process.env.VD_BENCH_CONSOLE) page.on("console", (m) => console.log(`  [page] ${m.text()}`));
    // VD_BENCH_TRACE=<file> records a Chromium performance trace of the run (open it in DevTools).
    const trace = process.env.VD_BENCH_TRACE;
    if (trace) await browser.startTracing(page, { path: trace, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "blink.user_timing"] });
    await page.goto(`${url}${name}${only ? `?only=${encodeURIComponent(only)}` : ""}`);
    await page.waitForFunction(
      () => {
        const w = window as unknown as { __bench?: unknown; __benchError?: string };
        return w.__bench !== undefined || w.__benchError !== undefined;
      },
      null,
      { timeout: 600_000 },
    );
    const { figures, error } = await page.evaluate(() => {
      const w = window as unknown as { __bench?: unknown; __benchError?: string };
      return { figures: w.__bench as Array<{ name: string; goalMs: number; medianMs: number; runs: number[] }>, error: w.__benchError };
    });
    if (trace) await browser.stopTracing();
    if (error) throw new Error(error);
    for (const figure of figures) {
      const verdict = figure.medianMs <= figure.goalMs ? "ok" : "OVER GOAL";
      console.log(
        `${figure.name.padEnd(64)} median ${figure.medianMs.toFixed(1).padStart(8)} ms  (goal ${figure.goalMs} ms, ${verdict}; runs ${figure.runs.join(", ")})`,
      );
    }
    await page.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
