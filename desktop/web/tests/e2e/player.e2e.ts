// The conversation player in Chromium against the fake facade: real decoding, workers, worklet and
// audio clock. The page is a small fixture built here from tests/e2e/player.
import { describe, expect, test } from "vitest";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { buildPages, installFake, serveDist, wav, patience, type Replies } from "./harness";
import { browserSession } from "./session";

const web = resolve(__dirname, "../..");
const shots = join(web, "test-results");
const T0 = Date.UTC(2026, 11, 14, 9, 30, 0);

// A 16-bit mono WAV: a 440 Hz tone in half-second bursts.
function tone(seconds: number, rate = 16000): number[] {
  return wav(seconds, rate, (i) => (Math.floor((i / rate) * 2) % 2 === 0 ? 0.2 : 0.01) * 32767 * Math.sin((2 * Math.PI * 440 * i) / rate));
}

const detailA = {
  entry: { run_id: "run-a", title: "Weekly planning", started_at_unix_ms: T0, duration_ms: 30000 },
  audio_files: [
    { source: "microphone", capture_index: 0, start_unix_ms: T0, duration_ms: 20000 },
    { source: "application:com.example.Meet", capture_index: 0, start_unix_ms: T0 + 5000, duration_ms: 20000 },
    { source: "microphone", capture_index: 1, start_unix_ms: null, duration_ms: 4000 },
  ],
};
const detailB = {
  entry: { run_id: "run-b", title: "Design review", started_at_unix_ms: T0, duration_ms: 20000 },
  audio_files: [{ source: "microphone", capture_index: 0, start_unix_ms: T0, duration_ms: 20000 }],
};
const peaks = Array.from({ length: 200 }, (_, i) => 0.2 + 0.7 * Math.abs(Math.sin(i / 9)) * (i % 40 < 20 ? 1 : 0.2));

const session = browserSession(async () => serveDist(await buildPages("player-fixture", ["tests/e2e/player/index.html"])));

async function open(
  replies: Replies,
  language: "ja" | "en",
  details = [detailA, detailB],
  utterance?: { source: string; start: number; end: number },
  restart: { renewal?: unknown; throwOnce?: boolean } = {},
): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 920, height: 760 } });
  await page.addInitScript(installFake, replies);
  await page.addInitScript((fixture) => Object.assign(window, { __fixture: fixture }), { details, language, utterance, throwOnce: restart.throwOnce });
  // What the shell puts into a page started again after its audio output was lost.
  if (restart.renewal !== undefined) {
    await page.addInitScript((saved) => sessionStorage.setItem("zozovezor.player-renewal", saved), JSON.stringify(restart.renewal));
  }
  // The audio contexts the players make, so that a test can read their clocks.
  await page.addInitScript(() => {
    const contexts: AudioContext[] = [];
    const Base = window.AudioContext;
    window.AudioContext = class extends Base {
      constructor(options?: AudioContextOptions) {
        super(options);
        contexts.push(this);
      }
    };
    Object.assign(window, { __audioContexts: contexts });
  });
  await page.goto(`${session.url}tests/e2e/player/index.html`);
  return page;
}

const player = (page: Page, run: string) => page.locator(`[data-run="${run}"]`);
const lastSnapshot = (page: Page, run: string) =>
  page.evaluate((id) => window.__snapshots[id]?.at(-1) ?? null, run);

async function waitForStatus(page: Page, run: string, status: string) {
  await page.waitForFunction(([id, s]) => window.__snapshots[id]?.at(-1)?.status === s, [run, status] as const, { timeout: patience });
}

// Real decoding and workers on a shared, busy machine: the suite's generous limit per test applies.
describe("conversation player", () => {
  test("plays, pauses, seeks and changes speed on the audio clock", async () => {
    const page = await open(
      { transcript_audio: tone(20), transcript_waveform: { peaks }, update_media_controls: null },
      "en",
    );
    const a = player(page, "run-a");
    await expect(a.getByRole("status").first().textContent()).resolves.toBe("Pause");
    await expect(a.textContent()).resolves.toContain(
      "Some audio is excluded from playback because its timing or duration is unknown.",
    );

    await a.getByRole("button", { name: "Play", exact: true }).click();
    await waitForStatus(page, "run-a", "playing");
    await page.waitForFunction(() => (window.__snapshots["run-a"].at(-1)?.position ?? 0) > Date.UTC(2026, 11, 14, 9, 30, 0) + 600, null, { timeout: patience });
    await expect(a.getByRole("status").first().textContent()).resolves.toBe("Playing");
    const loads = await page.evaluate(() =>
      (window as unknown as { __calls: Array<{ command: string; args: unknown }> }).__calls.filter((c) => c.command === "transcript_audio").map((c) => c.args),
    );
    expect(loads).toEqual(
      expect.arrayContaining([
        { id: "run-a", source: "microphone", captureIndex: 0 },
        { id: "run-a", source: "application:com.example.Meet", captureIndex: 0 },
      ]),
    );
    await page.screenshot({ path: join(shots, "player-en-playing.png") });

    await a.getByRole("button", { name: "Pause playback" }).click();
    await waitForStatus(page, "run-a", "paused");
    const paused = (await lastSnapshot(page, "run-a"))!.position;
    await page.waitForTimeout(300);
    expect((await lastSnapshot(page, "run-a"))!.position).toBe(paused);

    // Seek while paused stays paused at the target; forward moves by 5 s.
    await page.evaluate((t) => window.__players["run-a"]!.seekTo(t), T0 + 12_000);
    expect(await lastSnapshot(page, "run-a")).toEqual({ position: T0 + 12_000, status: "paused", error: "" });
    await a.getByRole("button", { name: "Forward 5 seconds" }).click();
    expect((await lastSnapshot(page, "run-a"))!.position).toBe(T0 + 17_000);
    await page.evaluate((t) => window.__players["run-a"]!.seekTo(t), T0 + 1_000);

    // At 1.5x the timeline advances 1.5 times as fast as the audio clock: 3 s of it against the
    // clock's own time, read at the moment each position is published, so a busy page that looks
    // late at the list sees the same pairs.
    await a.getByRole("button", { name: /1\.0×/ }).click();
    await page.getByRole("option", { name: "1.5×" }).click();
    await a.getByRole("button", { name: "Play", exact: true }).click();
    await waitForStatus(page, "run-a", "playing");
    const speed = await page.evaluate(async (limit) => {
      const clock = (window as unknown as { __audioContexts: AudioContext[] }).__audioContexts.at(-1)!;
      const published = window.__snapshots["run-a"];
      const stamps: number[] = [];
      const push = published.push.bind(published);
      published.push = (...items) => {
        for (const _ of items) stamps.push(clock.currentTime);
        return push(...items);
      };
      const deadline = performance.now() + limit;
      const next = async () => {
        const seen = published.length;
        while (published.length === seen && performance.now() < deadline) await new Promise((done) => setTimeout(done, 5));
        return { position: published.at(-1)!.position, clock: stamps.at(-1) ?? clock.currentTime };
      };
      const first = await next();
      let last = first;
      while (last.position - first.position < 3000 && performance.now() < deadline) last = await next();
      return { advanced: last.position - first.position, clock: (last.clock - first.clock) * 1000, status: published.at(-1)!.status };
    }, patience);
    expect(speed.status).toBe("playing");
    expect(speed.advanced).toBeGreaterThanOrEqual(3000);
    expect(speed.advanced / speed.clock).toBeGreaterThan(1.35);
    expect(speed.advanced / speed.clock).toBeLessThan(1.65);
    await page.close();
  });

  test("media commands reach the owning player only, and a second player takes the controls", async () => {
    const page = await open({ transcript_audio: tone(20), transcript_waveform: { peaks }, update_media_controls: null }, "en");
    type Call = { command: string; args: { session: string; playback: null | { title: string; playing: boolean; rate: number } } };
    const mediaCalls = () =>
      page.evaluate(() =>
        (window as unknown as { __calls: Array<{ command: string }> }).__calls.filter((c) => c.command === "update_media_controls"),
      ) as Promise<Call[]>;
    const emit = (session: string, action: string) =>
      page.evaluate(([s, a]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit("media-command", { session: s, action: a }), [session, action] as const);

    await player(page, "run-a").getByRole("button", { name: "Play", exact: true }).click();
    await waitForStatus(page, "run-a", "playing");
    await page.waitForFunction(() => (window as unknown as { __calls: Array<{ command: string; args: { playback: { playing: boolean } | null } }> }).__calls.some((c) => c.command === "update_media_controls" && c.args.playback?.playing));
    const sessionA = (await mediaCalls()).find((c) => c.args.playback?.title === "Weekly planning")!.args.session;

    await emit("someone-else", "pause");
    await page.waitForTimeout(200);
    expect((await lastSnapshot(page, "run-a"))!.status).toBe("playing");
    await emit(sessionA, "toggle");
    await waitForStatus(page, "run-a", "paused");
    await emit(sessionA, "play");
    await waitForStatus(page, "run-a", "playing");
    await emit(sessionA, "play"); // already playing: stays so
    await page.waitForTimeout(200);
    expect((await lastSnapshot(page, "run-a"))!.status).toBe("playing");

    await player(page, "run-b").getByRole("button", { name: "Play", exact: true }).click();
    await waitForStatus(page, "run-b", "playing");
    await waitForStatus(page, "run-a", "paused");
    await page.waitForFunction(() => (window as unknown as { __calls: Array<{ command: string; args: { playback: { title: string; playing: boolean } | null } }> }).__calls.some((c) => c.command === "update_media_controls" && c.args.playback?.title === "Design review" && c.args.playback.playing));
    const sessionB = (await mediaCalls()).find((c) => c.args.playback?.title === "Design review")!.args.session;
    expect(sessionB).not.toBe(sessionA);
    // The first player no longer owns the controls: its session's commands do nothing.
    await emit(sessionA, "play");
    await page.waitForTimeout(200);
    expect((await lastSnapshot(page, "run-a"))!.status).toBe("paused");
    await emit(sessionB, "pause");
    await waitForStatus(page, "run-b", "paused");
    // Records are sent only when they change, and the last one describes the paused state.
    const records = (await mediaCalls()).filter((c) => c.args.session === sessionB).map((c) => c.args.playback);
    expect(records.at(-1)).toMatchObject({ title: "Design review", playing: false, rate: 1 });
    for (let i = 1; i < records.length; i++) expect(records[i]).not.toEqual(records[i - 1]);
    await page.close();
  });

  test("a failed fetch shows the error and the play button retries", async () => {
    const page = await open({ transcript_audio: { error: "Audio source is not present in this run" }, update_media_controls: null }, "ja", [detailB]);
    const b = player(page, "run-b");
    await b.getByRole("button", { name: "再生", exact: true }).click();
    await waitForStatus(page, "run-b", "error");
    const alert = b.getByRole("alert");
    await expect(alert.textContent()).resolves.toBe(
      "音声を再生できませんでした。再生ボタンで再試行できます。Audio source is not present in this run",
    );
    await expect(b.getByRole("status").first().textContent()).resolves.toBe("再生エラー");
    await page.screenshot({ path: join(shots, "player-ja-error.png") });
    await b.getByRole("button", { name: "再生", exact: true }).click();
    await waitForStatus(page, "run-b", "error");
    const tries = await page.evaluate(() => (window as unknown as { __calls: Array<{ command: string }> }).__calls.filter((c) => c.command === "transcript_audio").length);
    expect(tries).toBe(2);

    // Ctrl+J hides and shows the player; the close button hides it.
    const region = page.getByRole("region", { name: "会話の音声プレイヤー" });
    await page.keyboard.press("Control+j");
    await region.waitFor({ state: "hidden" });
    await page.keyboard.press("Control+j");
    await region.waitFor({ state: "visible" });
    await region.getByRole("button", { name: "プレイヤーを閉じる（Ctrl+J）" }).click();
    await region.waitFor({ state: "hidden" });
    await page.close();
  });

  // React may render the page and throw that render away before it shows it (a background render
  // cut short by a newer update): the player that does show still comes back as it was.
  test.each([false, true])("a page started again after a lost output shows the player's error where it was (first render thrown away: %s)", async (throwOnce) => {
    const renewal = { runId: "run-b", position: T0 + 7_000, rate: 1.5, expanded: true, error: "Playback audio output stopped" };
    const page = await open({ transcript_audio: tone(20), transcript_waveform: { peaks }, update_media_controls: null }, "en", [detailA, detailB], undefined, { renewal, throwOnce });
    const a = player(page, "run-a");
    const b = player(page, "run-b");
    await b.getByRole("alert").waitFor();
    await expect(b.getByRole("alert").textContent()).resolves.toBe("Could not play audio. Use the play button to retry.Playback audio output stopped");
    await expect(b.getByRole("status").first().textContent()).resolves.toBe("Playback error");
    await expect(b.getByRole("slider", { name: "Playback position" }).inputValue()).resolves.toBe(String(T0 + 7_000));
    await expect(b.getByRole("button", { name: /1\.5×/ }).count()).resolves.toBe(1);
    // Only the conversation it was saved for.
    await expect(a.getByRole("alert").count()).resolves.toBe(0);
    await expect(a.getByRole("status").first().textContent()).resolves.toBe("Pause");

    // The next Play plays.
    await b.getByRole("button", { name: "Play", exact: true }).click();
    await waitForStatus(page, "run-b", "playing");
    await page.close();
  });

  test("a conversation whose captures all lack times cannot play and says so", async () => {
    const untimed = {
      entry: { run_id: "run-c", title: "", started_at_unix_ms: T0, duration_ms: 1000 },
      audio_files: [{ source: "microphone", capture_index: 0, start_unix_ms: null, duration_ms: 1000 }],
    };
    const page = await open({}, "en", [untimed]);
    const c = player(page, "run-c");
    await expect(c.textContent()).resolves.toContain("Playback timing or duration is unavailable.");
    await expect(c.textContent()).resolves.not.toContain("Some audio is excluded");
    await expect(c.getByRole("button", { name: "Play", exact: true }).count()).resolves.toBe(0);
    await page.close();
  });

  test("the one-utterance player plays its source from the utterance start and stops at its end", async () => {
    const utterance = { source: "application:com.example.Meet", start: T0 + 6_000, end: T0 + 7_500 };
    const page = await open({ transcript_audio: tone(20), transcript_waveform: { peaks }, update_media_controls: null }, "en", [detailA], utterance);
    const box = page.locator("[data-utterance]");
    await expect(box.getByRole("slider", { name: "Playback position" }).getAttribute("aria-valuetext")).resolves.toBe("00:00 of 00:01");
    await box.getByRole("button", { name: "Play this utterance" }).click();
    await box.getByRole("button", { name: "Pause playback" }).waitFor();
    await page.screenshot({ path: join(shots, "player-en-utterance.png") });
    await box.getByRole("button", { name: "Play this utterance" }).waitFor({ timeout: patience });
    await expect(box.getByRole("slider", { name: "Playback position" }).inputValue()).resolves.toBe("1.5");
    const loads = await page.evaluate(() =>
      (window as unknown as { __calls: Array<{ command: string; args: { source: string } }> }).__calls.filter((c) => c.command === "transcript_audio").map((c) => c.args.source),
    );
    expect(new Set(loads)).toEqual(new Set(["application:com.example.Meet"]));
    await page.close();
  });
});
