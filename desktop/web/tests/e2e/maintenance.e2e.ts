// The About window and updates view, the workspace's update notice, the setup check, run history and
// the command-line integration page in Chromium against the fake facade, on pages built from
// tests/e2e/maintenance.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { Replies } from "./harness";
import type { AppInfo, SkillState } from "../../src/native/wire/foundation";
import type { CliIntegration, CliRegistration } from "../../src/native/wire/maintenance";
import { transcriptEntry } from "./fixtures/library";
import { browserSession } from "./session";

const session = browserSession(async () => harness.serveDist(await harness.buildPages("maintenance-fixture", ["tests/e2e/maintenance/index.html"])));

const sizes: Record<string, { width: number; height: number }> = {
  about: { width: 460, height: 660 },
  workspace: { width: 400, height: 300 },
};

interface Options {
  lang?: string;
  query?: string;
  clock?: boolean;
  // Agent-skill replies per client and action ({error} rejects).
  skills?: Record<string, Record<string, SkillState | { error: string }>>;
}

async function open(view: string, replies: Replies, options: Options = {}): Promise<Page> {
  const page = await session.browser.newPage({ viewport: sizes[view] ?? { width: 900, height: 900 } });
  page.setDefaultTimeout(harness.patience);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  if (options.clock) {
    // Fake timers stand still until the test moves them, so that a slow start on a busy machine moves none of them.
    const start = Date.UTC(2026, 11, 14, 9, 0);
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  await page.addInitScript(harness.installFake, { "plugin:clipboard-manager|write_text": null, ...replies });
  if (options.skills) {
    await page.addInitScript((skills) => {
      const w = window as unknown as {
        __skills: Record<string, Record<string, unknown>>;
        __calls: Array<{ command: string; args: unknown }>;
        __zozovezor: { invoke(command: string, args: Record<string, unknown>): Promise<unknown> };
      };
      w.__skills = skills;
      const base = w.__zozovezor.invoke;
      w.__zozovezor.invoke = (command, args) => {
        if (command !== "agent_skill") return base(command, args);
        w.__calls.push({ command, args });
        const reply = w.__skills[String(args.client)]?.[String(args.action)];
        if (reply && typeof reply === "object" && "error" in reply) return Promise.reject((reply as { error: string }).error);
        return Promise.resolve(structuredClone(reply ?? "missing"));
      };
    }, options.skills);
  }
  await page.goto(`${session.url}tests/e2e/maintenance/index.html?view=${view}&lang=${options.lang ?? "en"}${options.query ?? ""}`);
  return page;
}

async function setSkill(page: Page, client: string, action: string, reply: unknown): Promise<void> {
  await page.evaluate(([c, a, r]) => {
    (window as unknown as { __skills: Record<string, Record<string, unknown>> }).__skills[c as string][a as string] = r;
  }, [client, action, reply] as const);
}

const hostLog = async (page: Page) => (await page.getByTestId("log").textContent())?.split("\n").filter(Boolean) ?? [];
const clipboard = async (page: Page) => (await harness.calls(page, "plugin:clipboard-manager|write_text")).map((call) => call.args.text);

describe("About view", () => {
  const info: AppInfo = {
    version: "2.4.0",
    product_version: "2.4.0",
    build: "2404",
    revision: "a1b2c3d",
    verification: null,
    built_at: "2026-11-30T08:00:00Z",
    environment: "prd",
    display_language: "en",
  };

  test("a plain production build shows no badge and copies its version lines", async () => {
    const page = await open("about", { app_info: info, app_update_status: { state: "current" }, close_about: null });
    await page.getByText("Nov 30, 2026").waitFor();
    expect(await page.locator(".about-environment").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Close" }).evaluate((element) => element === document.activeElement)).toBe(true);
    await page.getByRole("button", { name: "Copy version information" }).click();
    await page.getByText("Version information copied").waitFor();
    expect(await clipboard(page)).toEqual(["Zozovezor\nVersion: 2.4.0\nBuild date: Nov 30, 2026\nBuild: 2404\nRevision: a1b2c3d"]);
    await page.keyboard.press("Escape");
    await harness.waitForCalls(page, "close_about");
    await page.close();
  });

  test("a verification build shows its environment, an unpackaged build says so, and Japanese labels are copied", async () => {
    const page = await open("about", {
      app_info: { ...info, version: "2.4.0.812-3", verification: { issue: "812", build: "3" }, built_at: null, display_language: "ja" },
      app_update_status: { state: "idle" },
    });
    await page.getByText("未パッケージ化").waitFor();
    expect(await page.locator(".about-environment").innerText()).toContain("prd");
    await page.getByRole("button", { name: "バージョン情報をコピー" }).click();
    await page.getByText("バージョン情報をコピーしました").waitFor();
    expect(await clipboard(page)).toEqual(["Zozovezor (prd)\nバージョン: 2.4.0.812-3\nビルド日: 未パッケージ化\nBuild: 2404\nRevision: a1b2c3d"]);
    await page.close();
  });

  test("failures: information that cannot load keeps copying disabled, and a failed close says so", async () => {
    const page = await open("about", { app_info: { error: "no resources" }, close_about: { error: "window gone" } });
    await page.getByText("Could not load app information. Close this window and open it again.").waitFor();
    expect(await page.getByRole("button", { name: "Copy version information" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Close" }).click();
    await page.getByText("Could not close this window. Try again.").waitFor();
    await page.close();
  });
});

describe("updates view", () => {
  const notes = "Faster search.\n\n\nNew speaker view.\r\nFixes.";
  // [state, extra status fields, buttons shown, buttons enabled]
  const cases: Array<[string, Record<string, unknown>, string[], string[]]> = [
    ["idle", {}, ["Check for updates"], ["Check for updates"]],
    ["checking", {}, ["Check for updates"], []],
    ["current", { version: "2.4.0" }, ["Check for updates"], ["Check for updates"]],
    ["available", { version: "2.5.0", notes }, ["Check for updates", "Download update"], ["Check for updates", "Download update"]],
    ["downloading", { version: "2.5.0", received: 3_000_000, total: 12_000_000 }, ["Check for updates", "Cancel download"], ["Cancel download"]],
    ["verifying", { version: "2.5.0" }, ["Check for updates"], []],
    ["ready", { version: "2.5.0", notes }, ["Install and restart"], ["Install and restart"]],
    ["applying", { version: "2.5.0" }, ["Check for updates"], []],
    ["completed", { version: "2.5.0" }, ["Check for updates"], ["Check for updates"]],
    ["failed", { error: "update_release_changed" }, ["Check for updates"], ["Check for updates"]],
    ["cancelled", {}, ["Check for updates"], ["Check for updates"]],
    ["authentication", { error: "update_auth_required" }, ["Save and check", "Check for updates"], ["Check for updates"]],
    ["unavailable", { error: "update_unavailable_service" }, [], []],
  ];
  const labels: Record<string, string> = {
    idle: "Updates",
    checking: "Checking for updates…",
    current: "Up to date",
    available: "Update available",
    downloading: "Downloading update…",
    verifying: "Verifying update…",
    ready: "Ready to install",
    applying: "Restarting to install…",
    completed: "Update installed",
    failed: "Update failed",
    cancelled: "Download cancelled",
    authentication: "Distribution sign-in required",
    unavailable: "Updates unavailable for this build",
  };

  test("each state shows its badge, texts and actions", async () => {
    const page = await open("about", { app_info: { version: "2.4.0", environment: "prd", display_language: "en" }, app_update_status: { state: "idle" } });
    const updates = page.getByRole("region", { name: "Updates" });
    const failures: string[] = [];
    for (const [state, extra, shown, enabled] of cases) {
      await harness.setReply(page, "app_update_status", { state, ...extra });
      const badge = updates.locator(`.update-badge[data-state="${state}"]`);
      await badge.waitFor();
      const buttons = updates.locator(".update-actions button, .update-credentials button");
      const names = await buttons.allInnerTexts();
      const on: string[] = [];
      for (let i = 0; i < names.length; i++) if (await buttons.nth(i).isEnabled()) on.push(names[i]);
      const seen = { label: (await badge.innerText()).replace(/^[^A-Za-z]+/, "").trim(), shown: [...names].sort(), on: [...on].sort() };
      const expected = { label: labels[state], shown: [...shown].sort(), on: [...enabled].sort() };
      if (JSON.stringify(seen) !== JSON.stringify(expected)) failures.push(`${state}: ${JSON.stringify(seen)}`);
      await harness.screenshot(page, `about-updates-${state}`);
    }
    expect(failures).toEqual([]);
    // The last state: the status's error is not shown while updates are unavailable.
    expect(await updates.getByRole("alert").count()).toBe(0);
    await page.close();
  });

  test("notes, progress and the state texts", async () => {
    const page = await open("about", { app_info: { version: "2.4.0", display_language: "en" }, app_update_status: { state: "available", version: "2.5.0", notes: "Faster search.\n\n\nNew speaker view." } });
    const updates = page.getByRole("region", { name: "Updates" });
    await updates.getByText("New speaker view.").waitFor();
    expect(await updates.locator(".update-notes p").allInnerTexts()).toEqual(["Faster search.", "New speaker view."]);
    expect(await updates.locator("strong").innerText()).toBe("2.5.0");
    await harness.setReply(page, "app_update_status", { state: "downloading", received: 3, total: 12 });
    const bar = updates.getByRole("progressbar", { name: "Downloading update…" });
    await bar.waitFor();
    expect(await bar.evaluate((element) => (element as HTMLProgressElement).position)).toBeCloseTo(0.25);
    await harness.setReply(page, "app_update_status", { state: "cancelled" });
    await updates.getByText("Download cancelled. Your current app has not changed.").waitFor();
    await harness.setReply(page, "app_update_status", { state: "ready", version: "2.5.0" });
    await updates.getByText("Restart to install.", { exact: false }).waitFor();
    await harness.setReply(page, "app_update_status", { state: "failed", error: "some_new_code" });
    await updates.getByRole("alert").getByText("The update could not be completed. Your current app is preserved. Try again.").waitFor();
    await page.close();
  });

  test("the credentials form saves, clears the password and checks again", async () => {
    const page = await open("about", {
      app_info: { version: "2.4.0", display_language: "en" },
      app_update_status: { state: "authentication", error: "update_auth_required" },
      save_update_credentials: null,
      check_app_update: { state: "checking" },
    });
    const updates = page.getByRole("region", { name: "Updates" });
    await updates.getByText("Enter the distribution credentials to check for updates.").waitFor();
    const save = updates.getByRole("button", { name: "Save and check" });
    expect(await save.isDisabled()).toBe(true);
    await updates.getByLabel("Distribution username").fill("team");
    expect(await save.isDisabled()).toBe(true);
    await updates.getByLabel("Distribution password").fill("s3cret");
    await save.click();
    await harness.waitForCalls(page, "check_app_update");
    expect((await harness.calls(page, "save_update_credentials")).map((call) => call.args)).toEqual([{ username: "team", password: "s3cret" }]);
    expect(await updates.getByLabel("Distribution password").inputValue()).toBe("");
    await page.close();
  });

  test("an action's failure shows through the error table and the next status decides the state", async () => {
    const page = await open("about", {
      app_info: { version: "2.4.0", display_language: "en" },
      app_update_status: { state: "ready", version: "2.5.0" },
      apply_app_update: { hold: true },
    });
    const updates = page.getByRole("region", { name: "Updates" });
    await updates.getByRole("button", { name: "Install and restart" }).click();
    await updates.getByRole("button", { name: "Verifying update…" }).waitFor();
    await harness.release(page, "apply_app_update", { error: "update_jobs_running" });
    await updates.getByText("Wait for transcription and other tasks to finish, then try again.").waitFor();
    await harness.screenshot(page, "about-updates-apply-failed");
    await page.close();
  });
});

describe("workspace update notice", () => {
  test("checks 5 s after start and then hourly, and shows the notice while an update needs the user", async () => {
    const page = await open("workspace", { app_update_status: { state: "current" }, check_app_update: { state: "checking" }, show_update_window: { error: "no window" } }, { clock: true });
    await harness.waitForCalls(page, "app_update_status");
    expect(await harness.calls(page, "check_app_update")).toHaveLength(0);
    await page.clock.fastForward(5000);
    await harness.waitForCalls(page, "check_app_update", 1);
    await page.clock.fastForward(3_599_000);
    expect(await harness.calls(page, "check_app_update")).toHaveLength(1);
    await page.clock.fastForward(2000);
    await harness.waitForCalls(page, "check_app_update", 2);
    expect(await page.getByRole("button", { name: "Update available" }).count()).toBe(0);

    for (const [state, label] of [
      ["available", "Update available"],
      ["ready", "Ready to install"],
      ["authentication", "Distribution sign-in required"],
    ]) {
      await harness.setReply(page, "app_update_status", { state });
      await page.clock.fastForward(1000);
      const button = page.getByRole("button", { name: label });
      await button.waitFor();
      expect(await button.getAttribute("title")).toBe(label);
    }
    expect(await page.locator(".update-indicator").getAttribute("data-warning")).not.toBeNull();
    await harness.screenshot(page, "workspace-update-notice");
    await page.getByRole("button", { name: "Distribution sign-in required" }).click();
    await harness.waitForCalls(page, "show_update_window");
    await harness.setReply(page, "app_update_status", { state: "downloading" });
    await page.clock.fastForward(1000);
    await page.locator(".update-indicator").waitFor({ state: "detached" });
    await page.close();
  });
});

describe("setup check", () => {
  const passed = { exit_code: 0, stdout: "  recorder: ok\nspeech model: ok \n", stderr: "" };

  test("a passing report stays closed; repair guidance opens the output; a failure clears the report", async () => {
    const page = await open("diagnostics", { doctor: passed });
    await page.getByText("Checks passed").waitFor();
    expect((await harness.calls(page, "doctor")).map((call) => call.args)).toEqual([{ fix: false }]);
    const output = page.locator("details.doctor-output");
    expect(await output.getAttribute("open")).toBeNull();
    await harness.setReply(page, "doctor", { hold: true });
    await page.getByRole("button", { name: "Show repair guidance" }).click();
    await page.getByText("Loading diagnostic results…").waitFor();
    expect(await page.getByRole("button", { name: "Run checks again" }).isDisabled()).toBe(true);
    await harness.release(page, "doctor", { exit_code: 1, stdout: "microphone: permission missing\n", stderr: "  hint: open the sound settings  " });
    await page.getByText("Issues found").waitFor();
    expect(await output.getAttribute("open")).not.toBeNull();
    expect(await output.locator("pre").innerText()).toBe("microphone: permission missing\nhint: open the sound settings");
    expect((await harness.calls(page, "doctor")).map((call) => call.args)).toEqual([{ fix: false }, { fix: true }]);
    await harness.screenshot(page, "settings-diagnostics-issues");
    await harness.setReply(page, "doctor", { error: "engine not found" });
    await page.getByRole("button", { name: "Run checks again" }).click();
    await page.getByRole("alert").getByText("engine not found").waitFor();
    await page.getByText("Could not complete diagnostics").waitFor();
    await page.getByText("Diagnostics unavailable").waitFor();
    expect(await output.count()).toBe(0);
    await page.close();
  });

  test("an interrupted run says so and opens its (empty) output", async () => {
    const page = await open("diagnostics", { doctor: { exit_code: null, stdout: "", stderr: " " } }, { lang: "ja" });
    await page.getByText("診断が中断されました").waitFor();
    expect(await page.locator("details.doctor-output").getAttribute("open")).not.toBeNull();
    await page.getByText("診断の出力はありません。").waitFor();
    await harness.screenshot(page, "settings-diagnostics-interrupted-ja");
    await page.close();
  });

  // A development connection shows its engine program and configuration file and can be changed:
  // both files are chosen, then `connect` checks and keeps them; a refusal shows its text.
  test.each<[string, unknown[], unknown, string | null]>([
    ["both files chosen", ["/opt/dev/viduza-dazo", "/opt/dev/dev.env"], null, "Engine connection saved. New jobs use it."],
    ["the engine refused", ["/opt/dev/viduza-dazo", "/opt/dev/dev.env"], { error: "Wait for the active transcription before changing the connection." }, "Wait for the active transcription before changing the connection."],
    ["the chooser cancelled", [null], null, null],
  ])("the engine connection of a development setup: %s", async (_name, chosen, reply, shown) => {
    const page = await open("diagnostics", { doctor: passed, "plugin:dialog|open": { sequence: chosen }, connect: reply }, { query: "&connection=unmanaged" });
    const section = page.getByRole("region", { name: "Engine connection" });
    await section.getByText("/home/dev/zozovezor/build/viduza-dazo").waitFor();
    await section.getByText("/home/dev/zozovezor/.env").waitFor();
    await section.getByRole("button", { name: "Change engine connection…" }).click();
    if (shown === null) {
      await harness.waitForCalls(page, "plugin:dialog|open");
      await section.getByRole("button", { name: "Change engine connection…" }).waitFor();
      expect(await harness.calls(page, "connect")).toEqual([]);
    } else {
      await section.getByText(shown).waitFor();
      expect((await harness.calls(page, "connect")).map((call) => call.args)).toEqual([{ connection: { cli_path: "/opt/dev/viduza-dazo", config_path: "/opt/dev/dev.env" } }]);
    }
    if (reply === null && shown !== null) await harness.screenshot(page, "settings-diagnostics-engine-connection");
    await page.close();
  });

  test("a managed connection shows no engine connection section", async () => {
    const page = await open("diagnostics", { doctor: passed });
    await page.getByText("Checks passed").waitFor();
    expect(await page.getByRole("region", { name: "Engine connection" }).count()).toBe(0);
    await page.close();
  });

  test("without a ready connection only the not-ready text shows", async () => {
    const page = await open("diagnostics", { doctor: passed }, { query: "&connection=none" });
    await page.getByText("Could not load settings. Please restart the app.").waitFor();
    expect(await harness.calls(page, "doctor")).toHaveLength(0);
    await page.close();
  });
});

describe("run history", () => {
  const T0 = Date.UTC(2026, 11, 14, 1, 0);
  const job = (id: string, patch: Record<string, unknown>, progress: Record<string, unknown> | null = { run_id: `run-${id}`, queued: 4, succeeded: 2, failed: 1 }) => ({
    id,
    state: "exited",
    outcome: "succeeded",
    exit_code: 0,
    cancellation_requested: false,
    started_at: T0,
    input: { kind: "file", path: `/home/me/audio/${id}.m4a` },
    progress,
    ...patch,
  });
  const jobs = [
    job("running", { state: "running", outcome: null, exit_code: null, input: { kind: "recording", start_ms: T0 - 3_600_000, end_ms: T0 - 600_000 } }),
    job("done", {}),
    job("gone", {}, { run_id: "run-deleted", queued: 1, succeeded: 1, failed: 0 }),
    job("canceled", { outcome: "canceled", exit_code: null }),
    job("crashed", { exit_code: 2, outcome: null }, null),
    job("partial", { outcome: "partial_failure", exit_code: 1 }),
    job("relabel", { exit_code: 1, outcome: null, input: { kind: "relabel", run_id: "run-done" } }),
    job("retry", { state: "running", outcome: null, exit_code: null, input: { kind: "retry", run_id: "run-done" } }),
    job("auth", { state: "exited", outcome: null, exit_code: 1 }, { run_id: "run-auth", queued: 2, succeeded: 0, failed: 2, authentication_access_failed: true }),
  ];
  const library = ["done", "running", "partial", "canceled", "auth"].map((id) => transcriptEntry(`run-${id}`, { title: id }));

  const entry = (page: Page, id: string) => page.locator(`li[data-job="${id}"]`);

  test("entries show their input, status, counts and the actions that apply", async () => {
    const page = await open("history", { current_jobs: jobs, list_transcripts: library, job_log: { byId: {} } });
    const region = page.getByRole("region", { name: "Transcription jobs" });
    await region.waitFor();
    await page.getByRole("button", { name: "Open transcript" }).first().waitFor();
    // [job, status text, open transcript, review]
    const expected: Array<[string, string, boolean, boolean]> = [
      ["running", "Transcribing…", true, false],
      ["done", "Transcription completed", true, false],
      ["gone", "Transcription completed", false, false],
      ["canceled", "Canceled", true, true],
      ["crashed", "Transcription failed", false, true],
      ["partial", "Partially completed", true, false],
      ["relabel", "Relabel failed", true, false],
      ["retry", "Recovering transcription and generating summary…", true, false],
      ["auth", "Transcription failed", true, true],
    ];
    const failures: string[] = [];
    for (const [id, status, opens, review] of expected) {
      const row = entry(page, id);
      const seen = [
        (await row.locator(".run-history-status > :first-child").innerText()).trim(),
        (await row.getByRole("button", { name: "Open transcript" }).count()) === 1,
        (await row.getByRole("button", { name: "Review input and conditions" }).count()) === 1,
      ];
      if (JSON.stringify(seen) !== JSON.stringify([status, opens, review])) failures.push(`${id}: ${JSON.stringify(seen)}`);
    }
    expect(failures).toEqual([]);
    expect(await entry(page, "done").innerText()).toContain("2 completed · 1 failed · 1 remaining");
    expect(await entry(page, "crashed").locator(".run-history-meta").innerText()).toContain("/home/me/audio/crashed.m4a");
    expect(await entry(page, "running").locator(".run-history-meta").innerText()).toMatch(/ · .+ – \d\d:\d\d$/);
    expect(await entry(page, "relabel").locator(".run-history-meta").innerText()).toMatch(/ · Relabel$/);
    await entry(page, "auth").getByRole("alert").getByText("Could not read authentication from the keyring.", { exact: false }).waitFor();
    await harness.screenshot(page, "settings-run-history");

    await entry(page, "partial").getByRole("button", { name: "Open transcript" }).click();
    await entry(page, "crashed").getByRole("button", { name: "Review input and conditions" }).click();
    expect(await hostLog(page)).toEqual(["open:run-partial", 'restart:{"kind":"file","path":"/home/me/audio/crashed.m4a"}']);
    await page.close();
  });

  test("the run log loads, refreshes and returns focus to its link", async () => {
    const page = await open("history", {
      current_jobs: jobs,
      list_transcripts: library,
      job_log: { byId: { relabel: { sequence: ["", "speaker pass 1\nspeaker pass 2 failed: timeout"] } } },
    });
    await entry(page, "relabel").getByRole("button", { name: "View run log" }).click();
    const log = page.getByRole("region", { name: "Run log" });
    await log.getByRole("heading", { name: /Relabel Log/ }).waitFor();
    expect(await log.getByRole("heading").evaluate((element) => element === document.activeElement)).toBe(true);
    await log.getByText("No log output yet.").waitFor();
    await log.getByRole("button", { name: "Refresh" }).click();
    await log.getByText("speaker pass 2 failed: timeout").waitFor();
    await harness.screenshot(page, "settings-run-log");
    await log.getByRole("button", { name: "Back to history" }).click();
    const link = entry(page, "relabel").getByRole("button", { name: "View run log" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-log-job") === "relabel");
    expect(await link.isVisible()).toBe(true);
    await page.close();
  });

  test("loading, failure and an empty history", async () => {
    const page = await open("history", { current_jobs: { hold: true }, list_transcripts: [] }, { lang: "ja" });
    await page.getByText("実行履歴を読み込んでいます…").waitFor();
    await harness.release(page, "current_jobs", { error: "engine busy" });
    await page.getByRole("alert").getByText("実行履歴を取得できませんでした。").waitFor();
    await harness.setReply(page, "current_jobs", []);
    await page.getByText("実行履歴はありません。").waitFor();
    await page.close();
  });
});

describe("command-line integration page", () => {
  const registration = (state: string, path: string, patch: Partial<CliRegistration> = {}): CliRegistration => ({ state, path, target: null, can_remove: false, ...patch });
  const integration = (system: CliRegistration, user: CliRegistration, patch: Partial<CliIntegration> = {}): CliIntegration => ({
    available: true,
    isolated: false,
    launcher: "/opt/zozovezor/resources/zozovezor-launcher",
    system,
    user,
    ...patch,
  });
  const missingSystem = registration("missing", "/usr/local/bin/zozovezor");
  const userRegistered = registration("registered", "/home/me/.local/bin/zozovezor", { target: "/opt/zozovezor/resources/zozovezor-launcher", can_remove: true });
  const installed: Record<string, SkillState> = { auto_update: "installed", inspect: "installed" };

  const rowOf = (page: Page, label: string) => page.locator(".settings-row").filter({ has: page.getByText(label, { exact: true }) }).first();

  test("a user registration is chosen at start and reads Registered; details show its controls", async () => {
    const page = await open("cli", { cli_integration: integration(missingSystem, userRegistered), open_cli_manual: null }, { skills: { claude: installed, codex: installed } });
    const cliRow = rowOf(page, "Zozovezor CLI");
    await cliRow.getByText("Registered", { exact: true }).waitFor();
    await page.getByRole("button", { name: "CLI details and manual" }).click();
    await page.getByRole("button", { name: "CLI registration destination: This user only (~/.local/bin)" }).waitFor();
    await page.getByText("The caller's PATH must include ~/.local/bin. Shell configuration files are not changed.").waitFor();
    expect(await page.getByRole("button", { name: "Install CLI" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Remove registration" }).waitFor();
    await page.getByRole("button", { name: "AI and automation / Command not found" }).click();
    await page.getByText('export PATH="$HOME/.local/bin:$PATH"').waitFor();
    // Each skill's "Usage" is named by what it shows and described by the client it is for.
    const usage = page.getByRole("button", { name: "Usage", exact: true });
    await usage.first().waitFor();
    expect(await usage.evaluateAll((buttons) => buttons.map((b) => document.getElementById(b.getAttribute("aria-describedby") ?? "")?.textContent))).toEqual([
      "How to use Claude Code",
      "How to use Codex",
    ]);
    await page.getByText("Skills update automatically when Zozovezor starts. Your edits are preserved.").waitFor();
    await harness.screenshot(page, "settings-cli-registered");
    await page.getByRole("button", { name: "Copy absolute path" }).click();
    await page.getByText("Absolute path copied.").waitFor();
    expect(await clipboard(page)).toEqual(["/opt/zozovezor/resources/zozovezor-launcher"]);
    await page.getByRole("button", { name: "Open CLI manual" }).click();
    await harness.waitForCalls(page, "open_cli_manual");
    await page.close();
  });

  test("a conflict disables installing and shows the link target; an outside registration can be installed but not removed", async () => {
    const conflict = registration("conflict", "/usr/local/bin/zozovezor", { target: "/usr/bin/other-tool" });
    const page = await open("cli", { cli_integration: integration(conflict, registration("missing", "/home/me/.local/bin/zozovezor")) }, { skills: { claude: {}, codex: {} } });
    const cliRow = rowOf(page, "Zozovezor CLI");
    await cliRow.getByText("Used by an existing command").waitFor();
    await cliRow.getByRole("button", { name: "CLI details", exact: true }).click();
    await page.getByText("Check the existing command before registering.").waitFor();
    expect(await page.locator("code", { hasText: "/usr/bin/other-tool" }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Install CLI" }).isDisabled()).toBe(true);
    await harness.screenshot(page, "settings-cli-conflict");

    await harness.setReply(page, "cli_integration", integration(registration("registered", "/usr/local/bin/zozovezor", { target: "/elsewhere/zozovezor" }), registration("missing", "/home/me/.local/bin/zozovezor")));
    await page.getByRole("button", { name: "Refresh status" }).click();
    await page.getByText("This registration is managed externally. Register it again to allow removal from this app.").waitFor();
    expect(await page.getByRole("button", { name: "Install CLI" }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Remove registration" }).count()).toBe(0);
    await page.close();
  });

  test("installing replaces the state; a failed change whose re-read fails clears it with both failures", async () => {
    const missing = integration(missingSystem, registration("missing", "/home/me/.local/bin/zozovezor"));
    const page = await open(
      "cli",
      { cli_integration: missing, change_cli_registration: { hold: true } },
      { skills: { claude: { inspect: "missing" }, codex: { inspect: "missing" } } },
    );
    await page.getByText("Install the CLI to add a skill to either tool.").waitFor();
    expect(await page.getByRole("button", { name: "Add skill" }).first().isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Install CLI" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=busy]")?.textContent === "true");
    await harness.release(page, "change_cli_registration", integration(registration("registered", "/usr/local/bin/zozovezor", { can_remove: true }), registration("missing", "/home/me/.local/bin/zozovezor")));
    await page.getByText("CLI registered.").waitFor();
    expect((await harness.calls(page, "change_cli_registration")).map((call) => call.args)).toEqual([{ destination: "system", remove: false }]);
    expect(await page.getByTestId("busy").textContent()).toBe("false");

    await page.getByRole("button", { name: "CLI details and manual" }).click();
    await harness.setReply(page, "change_cli_registration", { error: "permission denied" });
    await harness.setReply(page, "cli_integration", { error: "records unreadable" });
    await page.getByRole("button", { name: "Remove registration" }).click();
    const notice = page.getByRole("alert");
    await notice.getByText("Could not confirm current status: records unreadable", { exact: false }).waitFor();
    expect(await notice.innerText()).toContain("permission denied\nCould not confirm current status: records unreadable");
    await rowOf(page, "Zozovezor CLI").getByText("Status unconfirmed").first().waitFor();
    await page.close();
  });

  test("skill states, the start-up failure of an update, and restoring an edited skill", async () => {
    const page = await open(
      "cli",
      { cli_integration: integration(registration("registered", "/usr/local/bin/zozovezor", { can_remove: true }), registration("missing", "/home/me/.local/bin/zozovezor")) },
      {
        skills: {
          claude: { auto_update: { error: "launcher check failed" }, inspect: "update", install: "installed" },
          codex: { auto_update: "missing", inspect: { edited: { revision: "rev-7", bundled_changed: false } }, overwrite: "installed" },
        },
      },
    );
    const claude = rowOf(page, "Claude Code");
    const codex = rowOf(page, "Codex");
    await claude.getByText("Skill update available").waitFor();
    await claude.getByRole("alert").getByText("launcher check failed").waitFor();
    await codex.getByText("Skill modified").waitFor();
    await codex.getByText("The skill has changed since Zozovezor last installed it. Your edits have been kept.").waitFor();
    await codex.getByRole("button", { name: "Show skill in the file manager" }).waitFor();
    await harness.screenshot(page, "settings-cli-skills");

    await codex.getByRole("button", { name: "Restore bundled version…" }).click();
    const dialog = page.getByRole("dialog", { name: "Overwrite the Codex skill?" });
    await dialog.waitFor();
    expect(await dialog.getByRole("button", { name: "Cancel" }).evaluate((element) => element === document.activeElement)).toBe(true);
    await harness.screenshot(page, "settings-cli-overwrite-confirm");
    await dialog.getByRole("button", { name: "Overwrite skill" }).click();
    await dialog.waitFor({ state: "detached" });
    await codex.getByText("Skill installed").waitFor();
    const overwrite = (await harness.calls(page, "agent_skill")).filter((call) => call.args.action === "overwrite");
    expect(overwrite.map((call) => call.args)).toEqual([{ client: "codex", action: "overwrite", confirmedRevision: "rev-7" }]);

    await claude.getByRole("button", { name: "Update skill" }).click();
    await claude.getByText("Skill installed").waitFor();
    // Installed from this page: the usage opens by itself and the start-up failure is gone.
    await claude.getByText("Paste this into a new Claude Code chat.").waitFor();
    expect(await claude.getByRole("alert").count()).toBe(0);
    await claude.getByRole("button", { name: "Copy example" }).click();
    await page.getByText("Example copied").waitFor();
    expect(await clipboard(page)).toEqual(["Find my latest saved conversation in Zozovezor and tell me its title and date."]);

    // A failed action inspects again and shows its failure on the row.
    await setSkill(page, "codex", "inspect", "conflict");
    await setSkill(page, "codex", "reveal", { error: "could not open the folder" });
    await page.getByRole("button", { name: "CLI details and manual" }).click();
    await page.getByRole("button", { name: "Refresh status" }).click();
    await codex.getByText("A skill with this name already exists").waitFor();
    await codex.getByRole("button", { name: "Show skill in the file manager" }).click();
    await codex.getByRole("alert").getByText("could not open the folder").waitFor();
    await page.close();
  });

  test("a failed inspection offers to refresh that skill", async () => {
    const page = await open(
      "cli",
      { cli_integration: integration(registration("registered", "/usr/local/bin/zozovezor", { can_remove: true }), registration("missing", "/home/me/.local/bin/zozovezor")) },
      { lang: "ja", skills: { claude: { inspect: { error: "SKILL.md を読めません" } }, codex: { inspect: "missing", install: "installed" } } },
    );
    const claude = rowOf(page, "Claude Code");
    await claude.getByRole("alert").getByText("SKILL.md を読めません").waitFor();
    await claude.getByText("状態未確認").waitFor();
    await harness.screenshot(page, "settings-cli-ja");
    await setSkill(page, "claude", "inspect", "installed");
    await claude.getByRole("button", { name: "状態を更新" }).click();
    await claude.getByText("Skill導入済み").waitFor();
    await page.close();
  });
});
