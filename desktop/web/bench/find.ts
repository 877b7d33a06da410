// Find in the transcript inside the whole interface: the query "the week" typed key by key into the open
// find bar of a conversation of 40, 1,000 or 3,000 utterances (its first letters match nearly every
// utterance). For each key: the time from the key to the next paint (Chromium's event timing of the key's
// events; entries under 16 ms are not reported and count as "< 16"), the longest main-thread task until
// the page is idle again, and the time until the status shows the final count. Runs against the built
// interface (VD_WEB_DIST, as the browser tests); `npm run bench -- find`.
import type { Browser } from "playwright-core";
import { serveDist } from "../tests/e2e/harness";
import { entries } from "../tests/e2e/fixtures/library";
import { conversation } from "../tests/e2e/reader/conversation";
import { workspacePage } from "./workspace_page";

const QUERY = "the week";
const ROUNDS = Number(process.env.VD_BENCH_FIND_ROUNDS ?? 3);

type Probe = { __tasks: number[]; __events: number[] };
const idle = "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50))))";

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? 0 : sorted[Math.floor(sorted.length / 2)];
}

export async function findKeys(browser: Browser): Promise<void> {
  const { url, server } = await serveDist();
  try {
    for (const count of [40, 1000, 3000]) {
      const list = entries("en", 3);
      const page = await workspacePage(browser, list, { byId: { [list[0].run_id]: { ...conversation(list[0].run_id, count, "en"), entry: { ...list[0], status: "completed" } } } }, () => {
        const w = window as unknown as Probe;
        w.__tasks = [];
        w.__events = [];
        new PerformanceObserver((found) => found.getEntries().forEach((e) => w.__tasks.push(e.duration))).observe({ type: "longtask" });
        new PerformanceObserver((found) =>
          found.getEntries().forEach((e) => {
            if (e.name.startsWith("key")) w.__events.push(e.duration);
          }),
        ).observe({ type: "event", durationThreshold: 16 } as PerformanceObserverInit);
      });
      await page.goto(url);
      await page.waitForFunction(() => document.querySelectorAll(".reader-fragment").length > 0, null, { timeout: 120_000 });
      await page.waitForTimeout(1500);
      await page.locator(".reader-text").focus();
      await page.keyboard.press("Control+f");
      const input = page.getByRole("searchbox", { name: "Find in transcript" });
      await input.waitFor();
      const paint: number[] = [];
      const tasks: number[] = [];
      const settled: number[] = [];
      let finalStatus = "";
      for (let round = 0; round < ROUNDS; round++) {
        await input.fill("");
        await page.evaluate(idle);
        for (const key of QUERY) {
          await page.evaluate(() => {
            const w = window as unknown as Probe;
            w.__tasks = [];
            w.__events = [];
          });
          const start = Date.now();
          await page.keyboard.press(key === " " ? "Space" : key);
          await page.waitForFunction(() => document.querySelector('[data-testid="find-status"]:not([aria-busy])') !== null, null, { timeout: 120_000 });
          await page.evaluate("new Promise((done) => requestAnimationFrame(done))");
          settled.push(Date.now() - start);
          await page.evaluate(idle);
          const probe = await page.evaluate(() => {
            const w = window as unknown as Probe;
            return { tasks: w.__tasks, events: w.__events };
          });
          paint.push(Math.round(Math.max(0, ...probe.events)));
          tasks.push(Math.round(Math.max(0, ...probe.tasks)));
        }
        finalStatus = (await page.locator('[data-testid="find-status"]').textContent()) ?? "";
      }
      const show = (values: number[]) => values.map((v) => (v === 0 ? "<16" : String(v))).join(", ");
      const worst = Math.max(...tasks);
      console.log(
        `${`find, ${count} utterances: per key of "${QUERY}"`.padEnd(64)} key to paint median ${median(paint) === 0 ? "<16" : median(paint)} ms, max ${Math.max(...paint) === 0 ? "<16" : Math.max(...paint)} ms; longest task ${worst} ms (goal 50 ms, ${worst <= 50 ? "ok" : "OVER GOAL"}); final count median ${median(settled)} ms, max ${Math.max(...settled)} ms; status "${finalStatus}"`,
      );
      console.log(`${"".padEnd(64)} key to paint ${show(paint)}`);
      console.log(`${"".padEnd(64)} longest task ${tasks.join(", ")}`);
      await page.close();
    }
  } finally {
    server.close();
  }
}
