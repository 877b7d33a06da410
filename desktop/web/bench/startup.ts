// Start-up of the whole interface: from navigation until the selected conversation (40 or 3,000
// utterances) shows and the page has been quiet for a second, the main thread's long tasks (over 50 ms)
// as Chromium's long-task observer reports them. Runs against the built interface (VD_WEB_DIST, as the
// browser tests); `npm run bench -- startup`.
import type { Browser } from "playwright-core";
import { installFake, passingGates, serveDist, type Replies } from "../tests/e2e/harness";
import { entries, now } from "../tests/e2e/fixtures/library";
import { conversation } from "../tests/e2e/reader/conversation";

const RUNS = 5;

export async function startupTasks(browser: Browser): Promise<void> {
  const { url, server } = await serveDist();
  try {
    for (const count of [40, 3000]) {
      const runs: number[][] = [];
      for (let run = 0; run < RUNS; run++) {
        const list = entries("en", 20);
        const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        const throttle = Number(process.env.VD_BENCH_THROTTLE ?? 1);
        if (throttle > 1) await (await page.context().newCDPSession(page)).send("Emulation.setCPUThrottlingRate", { rate: throttle });
        await page.clock.setFixedTime(now);
        await page.addInitScript(() => {
          const tasks: number[] = [];
          (window as unknown as { __tasks: number[] }).__tasks = tasks;
          new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) tasks.push(Math.round(entry.duration));
          }).observe({ type: "longtask", buffered: true });
        });
        await page.addInitScript(installFake, {
          ...passingGates,
          language_settings: { display_language: "en", transcription_language: "ja" },
          current_deep_link: null,
          current_jobs: [],
          list_speakers: [],
          list_transcripts: list,
          transcript_detail: { byId: { [list[0].run_id]: { ...conversation(list[0].run_id, count, "en"), entry: { ...list[0], status: "completed" } } } },
          update_media_controls: null,
          transcript_alignment: { error: "none" },
        } satisfies Replies);
        await page.goto(url);
        await page.waitForFunction(() => document.querySelectorAll(".reader-fragment").length > 0, null, { timeout: 120_000 });
        await page.evaluate("new Promise((done) => setTimeout(done, 1000))");
        runs.push(await page.evaluate(() => (window as unknown as { __tasks: number[] }).__tasks));
        await page.close();
      }
      const all = runs.flat();
      const longest = all.length > 0 ? Math.max(...all) : 0;
      console.log(`${`start-up, ${count} utterances: long tasks per run`.padEnd(64)} ${runs.map((r) => `[${r.join(", ")}]`).join(" ")}  (longest ${longest} ms)`);
    }
  } finally {
    server.close();
  }
}
