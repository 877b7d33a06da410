// The reader inside the whole interface: a three-hour conversation (3,000 utterances) scrolled with the
// mouse wheel while the workspace goes on polling, the switch to a short conversation and the seconds
// after it, and the switch back. Each
// wheel step's longest task comes from Chromium's long-task observer. Runs against the built interface
// (VD_WEB_DIST, as the browser tests).
import type { Browser, Page } from "playwright-core";
import { serveDist } from "../tests/e2e/harness";
import { entries } from "../tests/e2e/fixtures/library";
import { conversation } from "../tests/e2e/reader/conversation";
import { workspacePage } from "./workspace_page";

const STEPS = 30;

// The longest task's own CPU time on the page's main thread, from a Chromium trace of `run`. On a busy
// machine a task's wall time grows with the other work sharing the cores; its CPU time is what a quiet
// machine would take.
async function longestCpuTask<T>(browser: Browser, page: Page, run: () => Promise<T>): Promise<{ result: T; cpu: number }> {
  await browser.startTracing(page, { categories: ["toplevel"] });
  const outcome = await run().then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  const trace = await browser.stopTracing();
  if ("error" in outcome) throw outcome.error;
  const events = (JSON.parse(trace.toString()) as { traceEvents: TraceEvent[] }).traceEvents;
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  let cpu = 0;
  for (const e of events) {
    if (e.ph === "X" && (e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask") && main.has(`${e.pid}:${e.tid}`)) cpu = Math.max(cpu, (e.tdur ?? 0) / 1000);
  }
  return { result: outcome.value, cpu: Math.round(cpu) };
}
type TraceEvent = { ph: string; name: string; pid: number; tid: number; tdur?: number; args?: { name?: string } };

type Tasks = { __tasks: number[] };
const idle = "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100))))";

export async function wheelSteps(browser: Browser): Promise<void> {
  const { url, server } = await serveDist();
  try {
    // The short conversation is selected at start; the long one is opened from the list.
    const list = entries("en", 3);
    const detail = (index: number, count: number) => ({ ...conversation(list[index].run_id, count, "en"), entry: { ...list[index], status: "completed" } });
    const page = await workspacePage(browser, list, { byId: { [list[0].run_id]: detail(0, 40), [list[1].run_id]: detail(1, 3000) } });
    await page.goto(url);
    await page.waitForFunction(() => document.querySelectorAll(".reader-fragment").length > 0, null, { timeout: 120_000 });
    await page.evaluate(() => {
      const w = window as unknown as Tasks;
      w.__tasks = [];
      new PerformanceObserver((found) => found.getEntries().forEach((entry) => w.__tasks.push(entry.duration))).observe({ type: "longtask" });
    });
    await page.waitForTimeout(1000);

    // Selects a conversation and waits until its text is painted: the time, and the longest task
    // until the page is idle again.
    const select = async (index: number) => {
      const { result, cpu } = await longestCpuTask(browser, page, () => selectOnce(index));
      return { ...result, cpu };
    };
    const selectOnce = async (index: number) => {
      await page.evaluate(() => ((window as unknown as Tasks).__tasks = []));
      const start = Date.now();
      await page.locator(`[data-run="${list[index].run_id}"]`).click();
      await page.waitForFunction(
        (title) => document.querySelector(".reader-heading h1")?.textContent === title && document.querySelector(".reader-fragment") !== null && document.querySelector(".reader[aria-busy]") === null,
        list[index].title,
        { timeout: 120_000 },
      );
      await page.evaluate(`new Promise((done) => requestAnimationFrame(done))`);
      const ms = Date.now() - start;
      await page.evaluate(idle);
      const tasks = await page.evaluate(() => (window as unknown as Tasks).__tasks);
      return { ms, longest: Math.round(Math.max(0, ...tasks)) };
    };
    const line = (name: string, runs: Array<{ ms?: number; longest: number; cpu: number }>) => {
      const longest = Math.max(...runs.map((r) => r.longest));
      const painted = runs.every((r) => r.ms !== undefined) ? `painted after ${runs.map((r) => r.ms).join(", ")} ms; ` : "";
      console.log(
        `${name.padEnd(64)} max task ${String(longest).padStart(4)} ms  (goal 50 ms, ${longest <= 50 ? "ok" : "OVER GOAL"}; ${painted}tasks ${runs.map((r) => r.longest).join(", ")}; CPU of the longest ${runs.map((r) => r.cpu).join(", ")} ms)`,
      );
    };
    const opening = await select(1);
    line("open the 3,000-utterance conversation (first time)", [opening]);

    const box = (await page.locator(".reader-scroll").boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const steps: number[] = [];
    const { cpu: wheelCpu } = await longestCpuTask(browser, page, async () => {
      for (let i = 0; i < STEPS; i++) {
        await page.evaluate(() => ((window as unknown as Tasks).__tasks = []));
        await page.mouse.wheel(0, 400);
        // Two frames and a little idle time for whatever the step set off.
        await page.evaluate(idle);
        const tasks = await page.evaluate(() => (window as unknown as Tasks).__tasks);
        steps.push(Math.round(tasks.length === 0 ? 0 : Math.max(...tasks)));
      }
    });
    const longest = Math.max(...steps);
    console.log(
      `${"workspace reader, 3,000 utterances: longest task per wheel step".padEnd(64)} max task ${String(longest).padStart(4)} ms  (goal 50 ms, ${longest <= 50 ? "ok" : "OVER GOAL"}; steps ${steps.join(", ")}; CPU of the longest ${wheelCpu} ms)`,
    );

    // Switching away to the 40-utterance conversation and back, nine times each. After switching away
    // the page is watched for 3.5 s, longer than the list's 3 s poll, so that every run holds at least one
    // poll of the list and the jobs.
    const away: Array<{ ms: number; longest: number; cpu: number }> = [];
    const after: Array<{ longest: number; cpu: number }> = [];
    const back: Array<{ ms: number; longest: number; cpu: number }> = [];
    for (let i = 0; i < 9; i++) {
      await page.waitForTimeout(500);
      away.push(await select(0));
      const { result, cpu } = await longestCpuTask(browser, page, async () => {
        await page.evaluate(() => ((window as unknown as Tasks).__tasks = []));
        await page.waitForTimeout(3500);
        return Math.round(Math.max(0, ...(await page.evaluate(() => (window as unknown as Tasks).__tasks))));
      });
      after.push({ longest: result, cpu });
      back.push(await select(1));
    }
    line("switch from it to a 40-utterance conversation", away);
    line("the 3.5 s after switching from it (a poll included)", after);
    line("switch back to it (reading position kept)", back);
    await page.close();
  } finally {
    server.close();
  }
}
