// The reader inside the whole interface: a three-hour conversation (3,000 utterances) scrolled with the
// mouse wheel while the workspace goes on polling, and the switch back to a short conversation. Each
// wheel step's longest task comes from Chromium's long-task observer. Runs against the built interface
// (VD_WEB_DIST, as the browser tests).
import type { Browser } from "playwright-core";
import { installFake, passingGates, serveDist } from "../tests/e2e/harness";
import { entries, now } from "../tests/e2e/fixtures/library";
import { conversation } from "../tests/e2e/reader/conversation";

const STEPS = 30;

export async function wheelSteps(browser: Browser): Promise<void> {
  const { url, server } = await serveDist();
  try {
    const list = entries("en", 3);
    const detail = (index: number, count: number) => ({ ...conversation(list[index].run_id, count, "en"), entry: { ...list[index], status: "completed" } });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.clock.setFixedTime(now);
    await page.addInitScript(installFake, {
      ...passingGates,
      language_settings: { display_language: "en", transcription_language: "ja" },
      current_deep_link: null,
      current_jobs: [],
      list_speakers: [],
      list_transcripts: list,
      transcript_detail: { byId: { [list[0].run_id]: detail(0, 3000), [list[1].run_id]: detail(1, 40) } },
      update_media_controls: null,
      transcript_alignment: { error: "none" },
    });
    await page.goto(url);
    await page.waitForFunction(() => document.querySelectorAll(".reader-fragment").length >= 3000, null, { timeout: 120_000 });
    await page.evaluate(() => {
      const w = window as unknown as { __tasks: number[] };
      w.__tasks = [];
      new PerformanceObserver((found) => found.getEntries().forEach((entry) => w.__tasks.push(entry.duration))).observe({ type: "longtask" });
    });
    const box = (await page.locator(".reader-scroll").boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const steps: number[] = [];
    for (let i = 0; i < STEPS; i++) {
      await page.evaluate(() => ((window as unknown as { __tasks: number[] }).__tasks = []));
      await page.mouse.wheel(0, 400);
      // Two frames and a little idle time for whatever the step set off.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))));
      const tasks = await page.evaluate(() => (window as unknown as { __tasks: number[] }).__tasks);
      steps.push(Math.round(tasks.length === 0 ? 0 : Math.max(...tasks)));
    }
    const longest = Math.max(...steps);
    console.log(`${"workspace reader, 3,000 utterances: longest task per wheel step".padEnd(64)} max ${String(longest).padStart(8)} ms  (goal 50 ms, ${longest <= 50 ? "ok" : "OVER GOAL"}; steps ${steps.join(", ")})`);
    // The switch back to a short conversation, from the long one fully drawn: its time and its longest task.
    await page.waitForTimeout(1000);
    await page.evaluate(() => ((window as unknown as { __tasks: number[] }).__tasks = []));
    const start = performance.now();
    await page.locator(`[data-run="${list[1].run_id}"]`).click();
    await page.waitForFunction(() => document.querySelectorAll(".reader-fragment").length < 100, null, { timeout: 120_000 });
    const switched = performance.now() - start;
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))));
    const switchTasks = await page.evaluate(() => (window as unknown as { __tasks: number[] }).__tasks);
    const switchLongest = Math.round(Math.max(0, ...switchTasks));
    console.log(`${"switch from it to a 40-utterance conversation".padEnd(64)} ${switched.toFixed(0).padStart(12)} ms  (longest task ${switchLongest} ms)`);
    await page.close();
  } finally {
    server.close();
  }
}
