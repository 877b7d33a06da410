// Start-up of the whole interface: from navigation until the selected conversation (40 or 3,000
// utterances) shows and the page has been quiet for a second, the main thread's long tasks (over 50 ms)
// as Chromium's long-task observer reports them. Runs against the built interface (VD_WEB_DIST, as the
// browser tests); `npm run bench -- startup`.
import type { Browser } from "playwright-core";
import { serveDist } from "../tests/e2e/harness";
import { entries } from "../tests/e2e/fixtures/library";
import { conversation } from "../tests/e2e/reader/conversation";
import { workspacePage } from "./workspace_page";

// Ten loads of each; VD_BENCH_STARTUP_RUNS=<n> for another number.
const RUNS = Number(process.env.VD_BENCH_STARTUP_RUNS ?? 10);

export async function startupTasks(browser: Browser): Promise<void> {
  const { url, server } = await serveDist();
  try {
    for (const count of [40, 3000]) {
      const runs: number[][] = [];
      const shown: number[] = [];
      for (let run = 0; run < RUNS; run++) {
        const list = entries("en", 20);
        const page = await workspacePage(
          browser,
          list,
          { byId: { [list[0].run_id]: { ...conversation(list[0].run_id, count, "en"), entry: { ...list[0], status: "completed" } } } },
          () => {
            const tasks: number[] = [];
            const w = window as unknown as { __tasks: number[]; __shown?: number };
            w.__tasks = tasks;
            // When the conversation's first text is in the page: what splitting the work must not delay.
            const seen = new MutationObserver(() => {
              if (document.querySelector(".reader-fragment")) {
                w.__shown = Math.round(performance.now());
                seen.disconnect();
              }
            });
            seen.observe(document, { childList: true, subtree: true });
            new PerformanceObserver((list) => {
              for (const entry of list.getEntries()) tasks.push(Math.round(entry.duration));
            }).observe({ type: "longtask", buffered: true });
          },
        );
        // VD_BENCH_TRACE=<folder> records a Chromium performance trace of each load there (open them in
        // DevTools), with JavaScript samples and the stacks of forced layouts; VD_BENCH_TRACE_CATEGORIES
        // (comma-separated) chooses other categories, "devtools.timeline,toplevel" for a lighter one.
        const trace = process.env.VD_BENCH_TRACE;
        if (trace) {
          const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.stack", "v8.execute", "disabled-by-default-v8.cpu_profiler", "toplevel"];
          await browser.startTracing(page, {
            path: `${trace}/startup-${count}-${run + 1}.json`,
            categories: process.env.VD_BENCH_TRACE_CATEGORIES?.split(",") ?? categories,
          });
        }
        await page.goto(url);
        await page.waitForFunction(() => document.querySelectorAll(".reader-fragment").length > 0, null, { timeout: 120_000 });
        await page.evaluate("new Promise((done) => setTimeout(done, 1000))");
        runs.push(await page.evaluate(() => (window as unknown as { __tasks: number[] }).__tasks));
        shown.push(await page.evaluate(() => (window as unknown as { __shown?: number }).__shown ?? Number.NaN));
        if (trace) await browser.stopTracing();
        await page.close();
      }
      const all = runs.flat();
      const longest = all.length > 0 ? Math.max(...all) : 0;
      const over = runs.filter((r) => r.some((ms) => ms > 50)).length;
      const order = [...shown].sort((a, b) => a - b);
      console.log(
        `${`start-up, ${count} utterances: long tasks per run`.padEnd(64)} ${runs.map((r) => `[${r.join(", ")}]`).join(" ")}  (longest ${longest} ms; ${over} of ${runs.length} loads with a task over 50 ms, goal 0, ${over === 0 ? "ok" : "OVER GOAL"}; conversation shown after ${order[Math.floor(order.length / 2)]} ms, median)`,
      );
    }
  } finally {
    server.close();
  }
}
