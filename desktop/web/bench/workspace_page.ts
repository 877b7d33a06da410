// A page of the whole interface for the benchmarks: 1280 x 800, the clock fixed, the fake native side
// answering with `list` and the conversations of `detail`. VD_BENCH_THROTTLE=<n> runs the page's CPU n
// times slower, standing in for a small machine.
import type { Browser, Page } from "playwright-core";
import { installFake, passingGates, type Replies } from "../tests/e2e/harness";
import { now } from "../tests/e2e/fixtures/library";

export async function workspacePage(
  browser: Browser,
  list: Replies["list_transcripts"],
  detail: Replies["transcript_detail"],
  beforeLoad?: () => void,
): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const throttle = Number(process.env.VD_BENCH_THROTTLE ?? 1);
  if (throttle > 1) await (await page.context().newCDPSession(page)).send("Emulation.setCPUThrottlingRate", { rate: throttle });
  await page.clock.setFixedTime(now);
  if (beforeLoad) await page.addInitScript(beforeLoad);
  await page.addInitScript(installFake, {
    ...passingGates,
    language_settings: { display_language: "en", transcription_language: "ja" },
    current_deep_link: null,
    current_jobs: [],
    list_speakers: [],
    list_transcripts: list,
    transcript_detail: detail,
    update_media_controls: null,
    transcript_alignment: { error: "none" },
  } satisfies Replies);
  return page;
}
