import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { calls, openWithFake, passingGates, release, screenshot, setReply, waitForCalls, patience, type Replies } from "./harness";
import { account, calendar } from "./fixtures/status";
import type { CalendarStatus } from "../../src/native/wire/status";
import { browserSession } from "./session";

const session = browserSession();

const ready = {
  running: false,
  speech: { state: "ready" },
  diarization: { state: "ready" },
  identification: { state: "ready" },
};
const needsDownload = {
  running: false,
  speech: { state: "ready" },
  diarization: { state: "download_required", reason: "prepare_runtime" },
  identification: { state: "download_required", reason: "prepare_runtime" },
};

function setupReplies(language: "ja" | "en", stored: Record<string, unknown>, over: Replies = {}): Replies {
  return {
    ...passingGates,
    language_settings: { display_language: language, transcription_language: "ja" },
    initial_setup_state: stored,
    save_initial_setup_state: null,
    setup_sources_access: { microphone: false, applications: false, browser: "com.google.Chrome" },
    application_presentation: { display_name: "Google Chrome", icon_data_url: null },
    local_model_status: ready,
    prepare_local_models: null,
    account_status: account("signed_out"),
    calendar_status: calendar(),
    recording_sources: { revision: 7, sources: [] },
    save_recording_sources: null,
    local_drafts: null,
    recorder_running: false,
    save_login_start: "enabled",
    open_login_settings: "enabled",
    ...over,
  };
}

async function savedAnswers(page: Page): Promise<Array<Record<string, unknown>>> {
  return (await calls(page, "save_initial_setup_state")).map((call) => call.args.answers as Record<string, unknown>);
}

const words = {
  en: { next: "Next", save: "Save settings", steps: ["Processing location", "Conversation language", "Processing setup", "Recording sources", "Recording at login", "Drafts", "Retention period", "Calendar", "Review settings"], threeDays: "3 days", permission: "Permission not confirmed for Google Chrome. You can set this up later.", done: "Setup saved", stopped: "Recording is stopped.", retry: "Retry registration", start: "Start recording and open Zozovezor", feedback: "Microphone is recording", loginAlert: "Check Zozovezor's autostart entry in your desktop's startup settings.", conversation: "en", microphone: "Microphone", review: ["This computer", "English", "Microphone, Google Chrome", "On", "Create drafts", "3 days", "Connect"] },
  ja: { next: "次へ", save: "設定を保存", steps: ["処理する場所", "会話の言語", "処理の準備", "録音する音源", "ログイン時の録音", "下書き", "保存期間", "カレンダー", "設定の確認"], threeDays: "3日", permission: "Google Chromeの許可を確認できていません。後から設定できます。", done: "初期設定を保存しました", stopped: "録音は停止中です。", retry: "登録を再試行", start: "録音を始めて利用する", feedback: "マイクを録音中", loginAlert: "自動起動（autostart）の登録をデスクトップの自動起動の設定で確認してください。", conversation: "ja", microphone: "マイク", review: ["このコンピュータ", "日本語", "マイク、Google Chrome", "オン", "作成する", "3日", "連携する"] },
};

describe("first-run setup", () => {
  test("the wizard's side column switches the display language; the steps read English at once", async () => {
    const page = await openWithFake(session.browser, session.url, setupReplies("ja", { complete: false }, { save_language_settings: null }));
    await page.getByRole("heading", { name: "処理する場所", exact: true }).last().waitFor();
    const side = page.locator("aside.setup-side");
    await side.getByRole("button", { name: /^表示言語 \/ Language/ }).click();
    await page.getByRole("option", { name: "English" }).click();
    await page.getByRole("heading", { name: "Processing location", exact: true }).last().waitFor();
    await side.getByRole("heading", { name: "Initial setup" }).waitFor();
    const [saved] = await calls(page, "save_language_settings");
    expect(saved.args).toMatchObject({ section: "display", settings: { display_language: "en" } });
    // The conversation language is a separate answer: switching the display leaves it alone.
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.getByRole("radio", { name: "日本語" }).waitFor();
    expect(await page.getByRole("radio", { name: "日本語" }).isChecked()).toBe(true);
    await screenshot(page, "setup-language-switched-en");
    await page.close();
  });

  test.each(["en", "ja"] as const)("a full run in %s sends each step's requests and ends on the completion page", async (language) => {
    const w = words[language];
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies(language, { complete: false }, {
        // The window follows the system's language; the profile names none yet.
        language_settings: { display_language: language, display_automatic: true, system_language: language, transcription_language: "ja", generation_language: "ja", editable: true },
        save_language_settings: null,
        setup_sources_access: {
          sequence: [
            { microphone: false, applications: false, browser: "com.google.Chrome" },
            { microphone: true, applications: false, browser: "com.google.Chrome" },
          ],
        },
        save_login_start: { sequence: ["requires_approval", "enabled"] },
        start_recorder: { status: { state: "active", sources: [{ source: { source: "microphone" }, state: { kind: "active" } }] } },
        recorder_control: { status: { state: "active", sources: [{ source: { source: "microphone" }, state: { kind: "active" } }] } },
      }),
    );
    const heading = (n: number) => page.getByRole("heading", { name: w.steps[n], exact: true }).last();
    const next = page.getByRole("button", { name: w.next, exact: true });

    for (let step = 0; step < 8; step++) {
      await heading(step).waitFor();
      // The conversation language starts from the interface's language, not the profile's default ("ja").
      if (step === 1) expect(await page.getByRole("radio", { name: w.conversation === "en" ? "English" : "日本語" }).isChecked()).toBe(true);
      if (step === 2) await page.locator(".setup-preparation-rows").waitFor();
      if (step === 3) {
        await page.getByRole("switch", { name: "Google Chrome" }).click({ force: true });
      }
      if (step === 4) expect(await page.getByRole("status").filter({ hasText: w.permission }).count()).toBe(1);
      if (step === 6) await page.getByRole("radio", { name: w.threeDays }).click({ force: true });
      await screenshot(page, `setup-step${step}-${language}`);
      await next.click();
      await waitForCalls(page, "save_initial_setup_state", step + 1);
    }
    await heading(8).waitFor();
    const review = await page.locator(".setup-review dd").allTextContents();
    expect(review).toEqual(w.review);
    await screenshot(page, `setup-step8-${language}`);

    // The sources check asks for the permissions the chosen sources need; the first call only found the browser.
    expect((await calls(page, "setup_sources_access")).map((call) => call.args)).toEqual([
      { microphone: false, applications: false, request: false },
      { microphone: true, applications: true, request: true },
    ]);
    expect((await savedAnswers(page)).map((answers) => answers.next)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect((await calls(page, "local_model_status"))[0].args).toEqual({ languageOverrides: { transcription_language: w.conversation } });

    await page.getByRole("button", { name: w.save }).click();
    await page.getByRole("heading", { name: w.done }).waitFor();
    await screenshot(page, `setup-done-${language}`);
    await page.getByRole("status").filter({ hasText: w.stopped }).waitFor();
    // requires_approval is not a registration: the completion page offers it again.
    await page.getByRole("alert").filter({ hasText: w.loginAlert }).waitFor();
    const retry = page.getByRole("button", { name: w.retry });
    await retry.waitFor();
    await screenshot(page, `setup-done-${language}`);

    const order = (await calls(page))
      .map((call) => call.command)
      .filter((command) => ["recording_sources", "save_recording_sources", "local_drafts", "save_initial_setup_state", "recorder_running", "save_login_start"].includes(command));
    expect(order.slice(order.indexOf("recording_sources"))).toEqual([
      "recording_sources",
      "save_recording_sources",
      "local_drafts",
      "save_initial_setup_state",
      "recorder_running",
      "save_login_start",
    ]);
    // The recording agent and the engine read the profile's display language (Japanese where it names none): the
    // language shown is saved into the profile, before the sources, and the window keeps following the system.
    // The microphone is saved under its name in the shown language.
    expect((await calls(page, "save_language_settings")).map((call) => call.args)).toEqual([
      { section: "display", settings: expect.objectContaining({ display_language: language, display_automatic: true }) },
    ]);
    const commands = (await calls(page)).map((call) => call.command);
    expect(commands.lastIndexOf("save_language_settings")).toBeLessThan(commands.indexOf("save_recording_sources"));
    const [sources] = await calls(page, "save_recording_sources");
    expect(sources.args).toEqual({
      expectedRevision: 7,
      sources: [
        { source: { source: "microphone" }, display_name: w.microphone, enabled: true },
        { source: { source: "application", bundle_id: "com.google.Chrome" }, display_name: "Google Chrome", enabled: true },
      ],
    });
    expect((await calls(page, "local_drafts"))[0].args).toEqual({ action: "enable" });
    expect((await savedAnswers(page)).at(-1)).toMatchObject({ complete: true, loginPending: true, retention_hours: 72, login: true, language: w.conversation });
    expect((await calls(page, "save_login_start"))[0].args).toEqual({ enabled: true, nextLoginOnly: true });

    await retry.click();
    await retry.waitFor({ state: "detached" });
    await page.getByRole("button", { name: w.start }).click();
    await page.locator("main.workspace").waitFor();
    await waitForCalls(page, "start_recorder");
    // The start feedback names the chosen sources the recorder reports.
    await page.getByText(w.feedback, { exact: true }).waitFor();
    await page.close();
  });

  // The sources step says Next checks the permissions: the check runs, and the next step tells what it found,
  // also when every chosen source is permitted.
  test.each([
    [{ microphone: true, applications: true }, "Permission confirmed for Microphone, Google Chrome."],
    [{ microphone: true, applications: false }, "Permission not confirmed for Google Chrome. You can set this up later."],
    [{ error: "agent missing" }, "Source permissions could not be checked. You can check recording status later."],
  ] as const)("the sources step's Next checks permissions and tells the outcome (%o)", async (access, said) => {
    const answer = "error" in access ? access : { ...access, browser: "com.google.Chrome" };
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 3, location: "cloud", language: "en", complete: false }, {
        account_status: account("signed_in"),
        setup_sources_access: { sequence: [{ microphone: false, applications: false, browser: "com.google.Chrome" }, answer] },
      }),
    );
    await page.locator(".setup-title", { hasText: "Recording sources" }).waitFor();
    await page.getByRole("switch", { name: "Google Chrome" }).click({ force: true });
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.locator(".setup-title", { hasText: "Recording at login" }).waitFor();
    await page.getByRole("status").filter({ hasText: said }).waitFor();
    expect((await calls(page, "setup_sources_access")).map((call) => call.args).at(-1)).toEqual({ microphone: true, applications: true, request: true });
    if (!("error" in access) && access.applications) {
      // A confirmation, not a warning.
      expect(await page.locator(".setup-notice").getAttribute("data-tone")).toBe("success");
      await screenshot(page, "setup-sources-confirmed-en");
    }
    await page.close();
  });

  test.each([
    ["ready preparation resumes at the saved step", ready, "Drafts"],
    ["a needed download returns to the preparation step", needsDownload, "Processing setup"],
  ])("%s", async (_name, status, expected) => {
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 5, location: "local", language: "ja", days: 7, complete: false }, { local_model_status: status }),
    );
    await page.locator(".setup-title", { hasText: expected }).waitFor();
    const group = (name: string) => page.locator(".setup-groups").getByRole("button", { name, exact: true });
    expect(await group("Calendar").isDisabled()).toBe(true);
    expect(await group("Recording and storage").isDisabled()).toBe(false);
    await page.close();
  });

  // With its default answer, Connect, the calendar step shows the connection view: connecting and
  // choosing a calendar there lets Next go on.
  test("the calendar step connects Google Calendar and chooses calendars in place", async () => {
    const calendars = [{ id: "primary", name: "hanako@example.com" }, { id: "team", name: "Team meetings" }];
    const status = (patch: Partial<CalendarStatus>) => calendar({ calendars, selected: [], ...patch });
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 7, location: "cloud", language: "en", complete: false }, {
        account_status: account("signed_in"),
        calendar_status: status({ connected: false, calendars: [] }),
        calendar_connect: status({}),
        calendar_configure: status({ selected: ["team"] }),
        calendar_sync: status({ selected: ["team"], last_sync_ms: Date.UTC(2026, 11, 14, 8, 30) }),
        calendar_credential_access: false,
      }),
    );
    await page.locator(".setup-title", { hasText: "Calendar" }).waitFor();
    expect(await page.getByRole("radio", { name: "Connect (recommended)" }).isChecked()).toBe(true);
    const view = page.getByRole("region", { name: "Calendar connection" });
    await view.getByText("Not connected", { exact: true }).waitFor();
    await screenshot(page, "setup-calendar-en");
    // Nothing chosen yet: Next says what to do.
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Choose calendars to connect or select Later." }).waitFor();

    await view.getByRole("button", { name: "Connect Google Calendar" }).click();
    await view.getByText("No calendars selected").waitFor();
    expect(await page.getByRole("alert").filter({ hasText: "Choose calendars to connect or select Later." }).count()).toBe(0);
    await view.getByRole("combobox", { name: "Target calendars" }).fill("Team");
    await page.getByRole("option", { name: /Team meetings/ }).click();
    await view.getByText("Synced", { exact: true }).waitFor();
    await setReply(page, "calendar_status", status({ selected: ["team"], last_sync_ms: Date.UTC(2026, 11, 14, 8, 30) }));
    await screenshot(page, "setup-calendar-connected-en");
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.locator(".setup-title", { hasText: "Review settings" }).waitFor();
    expect((await savedAnswers(page)).at(-1)).toMatchObject({ next: 8, calendar: true });
    expect((await calls(page, "calendar_configure")).map((call) => call.args)).toEqual([{ selected: ["team"] }]);
    await page.close();
  });

  test("a refusal of Next goes away once the answer it was about changes", async () => {
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 7, location: "cloud", language: "en", complete: false }, {
        account_status: account("signed_in"),
        calendar_status: calendar({ connected: false, selected: [] }),
        calendar_credential_access: false,
      }),
    );
    await page.locator(".setup-title", { hasText: "Calendar" }).waitFor();
    const refusal = page.getByRole("alert").filter({ hasText: "Choose calendars to connect or select Later." });
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await refusal.waitFor();
    await page.getByText("Later", { exact: true }).click();
    await refusal.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.locator(".setup-title", { hasText: "Review settings" }).waitFor();
    await page.close();
  });

  // The status tells a build without a calendar client apart: the step offers no choice (no greyed-out
  // recommendation), says the calendar is not available, and Next goes on without a calendar.
  test("a build without a calendar client opens the calendar step on Later and says so", async () => {
    for (const language of ["en", "ja"] as const) {
      const page = await openWithFake(
        session.browser,
        session.url,
        setupReplies(language, { next: 7, location: "cloud", language: "en", complete: false }, {
          account_status: account("signed_in"),
          calendar_status: { connected: false, calendars: [], selected: [], error: null, recovery: null, last_sync_ms: null, configured: false },
          calendar_credential_access: false,
        }),
      );
      const w = {
        en: { title: "Calendar", question: "Connect Google Calendar?", connect: "Connect (recommended)", region: "Calendar connection", notice: "Google Calendar is not available in this build.", next: "Select Next to go on without a calendar." },
        ja: { title: "カレンダー", question: "Google Calendarと連携しますか？", connect: "連携する（推奨）", region: "カレンダーの接続", notice: "このビルドではGoogle Calendarを利用できません。", next: "「次へ」でカレンダーを連携せずに進めます。" },
      }[language];
      await page.locator(".setup-title", { hasText: w.title }).waitFor();
      const view = page.getByRole("region", { name: w.region });
      await view.getByText(w.notice, { exact: true }).waitFor();
      await page.getByText(w.next).waitFor();
      expect(await page.getByRole("radio").count()).toBe(0);
      expect(await page.getByText(w.connect).count()).toBe(0);
      expect(await page.getByText(w.question).count()).toBe(0);
      expect(await view.getByRole("button", { name: /Google/ }).count()).toBe(0);
      await screenshot(page, `setup-calendar-unavailable-${language}`);
      if (language === "en") {
        await page.getByRole("button", { name: "Next", exact: true }).click();
        await page.locator(".setup-title", { hasText: "Review settings" }).waitFor();
        expect((await savedAnswers(page)).at(-1)).toMatchObject({ next: 8, calendar: false });
        expect(await page.locator(".setup-review dd").last().textContent()).toBe("Later");
        expect(await calls(page, "calendar_connect")).toEqual([]);
      }
      await page.close();
    }
  });

  // A connect refused for want of a client still says so and lets the user go on.
  test("a connect refused because the build has no calendar client lets the user go on", async () => {
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 7, location: "cloud", language: "en", complete: false }, {
        account_status: account("signed_in"),
        calendar_status: { connected: false, calendars: [], selected: [], error: null, recovery: null, last_sync_ms: null, configured: true },
        calendar_connect: { error: "Google Calendar is not configured in this build" },
        calendar_credential_access: false,
      }),
    );
    const view = page.getByRole("region", { name: "Calendar connection" });
    await view.getByRole("button", { name: "Connect Google Calendar" }).click();
    await view.getByText("Google Calendar is not available in this build.", { exact: true }).waitFor();
    await page.getByText("Select Next to go on without a calendar.").waitFor();
    // The choice, whose recommendation this build cannot follow, is gone.
    expect(await page.getByRole("radio").count()).toBe(0);
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.locator(".setup-title", { hasText: "Review settings" }).waitFor();
    expect((await savedAnswers(page)).at(-1)).toMatchObject({ next: 8, calendar: false });
    await page.close();
  });

  test("changing the location after later steps makes them unconfirmed again", async () => {
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 5, location: "local", language: "ja", complete: false }),
    );
    await page.locator(".setup-title", { hasText: "Drafts" }).waitFor();
    await page.locator(".setup-groups").getByRole("button", { name: "Processing setup" }).click();
    await page.locator(".setup-title", { hasText: "Processing location" }).waitFor();
    await page.getByRole("radio", { name: "Cloud" }).click({ force: true });
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.locator(".setup-title", { hasText: "Conversation language" }).waitFor();
    expect((await savedAnswers(page)).at(-1)).toMatchObject({ next: 1, location: "cloud" });
    expect(await page.locator(".setup-groups").getByRole("button", { name: "Recording and storage" }).isDisabled()).toBe(true);

    // Automatic detection is for the cloud only.
    await page.getByRole("radio", { name: "Detect automatically" }).click({ force: true });
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.locator(".setup-title", { hasText: "Processing setup" }).waitFor();
    await page.locator(".setup-groups").getByRole("button", { name: "Processing setup" }).click();
    await page.getByRole("radio", { name: "This computer" }).click({ force: true });
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.locator(".setup-title", { hasText: "Conversation language" }).waitFor();
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Choose the conversation language to use on this computer." }).waitFor();
    expect((await savedAnswers(page)).at(-1)).toMatchObject({ next: 1, location: "local", language: "auto" });
    await page.close();
  });

  test("local preparation runs in the background and shows its progress", async () => {
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 3, location: "local", language: "en", complete: false }, {
        local_model_status: needsDownload,
        prepare_local_models: { hold: true },
      }),
    );
    await page.locator(".setup-title", { hasText: "Processing setup" }).waitFor();
    await page.getByRole("button", { name: "Start preparation and continue" }).click();
    await waitForCalls(page, "prepare_local_models");
    expect((await calls(page, "prepare_local_models"))[0].args).toEqual({ languageOverrides: { transcription_language: "en" } });
    await page.locator(".setup-title", { hasText: "Recording sources" }).waitFor();

    await setReply(page, "local_model_status", { ...needsDownload, running: true, phase: "download", received_bytes: 250, total_bytes: 1000 });
    const side = page.getByRole("region", { name: "Preparing this computer" });
    await side.getByText("Downloading speaker data").waitFor({ timeout: patience });
    await side.getByText("25%").waitFor();
    await screenshot(page, "setup-preparing-en");

    await setReply(page, "local_model_status", ready);
    await release(page, "prepare_local_models", null);
    await side.getByText("Transcription and speaker processing are ready").waitFor({ timeout: patience });
    expect(await side.locator("progress").count()).toBe(0);
    await page.close();
  });

  // The step says only what is true of this computer: a download where one is needed, none where all is there.
  test.each([
    ["nothing to download", "en", ready, "Everything this computer needs is ready. Nothing needs to be downloaded."],
    ["speaker data to download", "en", needsDownload, "Data downloads in the background. You can continue setup while it downloads."],
    ["nothing to download, in Japanese", "ja", ready, "このコンピュータで必要なものはすべて準備済みです。ダウンロードするものはありません。"],
  ] as const)("the preparation step with %s", async (_name, language, status, shown) => {
    const page = await openWithFake(session.browser, session.url, setupReplies(language, { next: 1, location: "local", language: "en", complete: false }, { local_model_status: status }));
    await page.getByRole("heading", { name: words[language].steps[1], exact: true }).last().waitFor();
    await page.getByRole("button", { name: words[language].next, exact: true }).click();
    await page.getByRole("heading", { name: words[language].steps[2], exact: true }).last().waitFor();
    await page.locator(".setup-preparation-rows").waitFor();
    await page.getByText(shown).waitFor({ timeout: patience });
    const other = status === ready ? ["Data downloads in the background", "データはバックグラウンドで取得します"] : ["Nothing needs to be downloaded"];
    for (const text of other) expect(await page.getByText(text).count()).toBe(0);
    await screenshot(page, `setup-preparation-${status === ready ? "ready" : "download"}-${language}`);
    await page.close();
  });

  test("a failed preparation offers a retry on the preparation step", async () => {
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 3, location: "local", language: "ja", complete: false }, {
        local_model_status: needsDownload,
        prepare_local_models: { sequence: [{ error: "No space left on device" }, null] },
      }),
    );
    await page.getByRole("button", { name: "Start preparation and continue" }).click();
    await page.locator(".setup-title", { hasText: "Recording sources" }).waitFor();
    const side = page.getByRole("region", { name: "Preparing this computer" });
    await side.getByText("Check preparation status").waitFor();
    await side.getByRole("button", { name: "View preparation status" }).click();
    await page.getByRole("alert").filter({ hasText: "No space left on device" }).waitFor();
    await page.getByRole("button", { name: "Retry preparation" }).click();
    await waitForCalls(page, "prepare_local_models", 2);
    await page.close();
  });

  test.each([
    ["enabled", false],
    ["requires_approval", true],
  ])("the login reminder rechecks the registration (reply %s)", async (reply, opensSettings) => {
    const page = await openWithFake(session.browser, session.url, {
      ...setupReplies("en", { complete: true, loginPending: true, login: true }),
      save_login_start: reply,
    });
    await page.locator("main.workspace").waitFor();
    await page.getByText("Check the login item registration for recording at your next login.").waitFor();
    await page.getByRole("button", { name: "Check registration" }).click();
    await waitForCalls(page, "save_login_start");
    expect((await calls(page, "save_login_start"))[0].args).toEqual({ enabled: true, nextLoginOnly: true });
    if (opensSettings) {
      await waitForCalls(page, "open_login_settings");
      expect(await page.getByRole("button", { name: "Check registration" }).count()).toBe(1);
    } else {
      await page.getByRole("button", { name: "Check registration" }).waitFor({ state: "detached" });
      expect(await calls(page, "open_login_settings")).toEqual([]);
    }
    await page.close();
  });

  test("the cloud step needs a signed-in account and checks again on request", async () => {
    const page = await openWithFake(
      session.browser,
      session.url,
      setupReplies("en", { next: 4, location: "cloud", language: "auto", complete: false }),
    );
    await page.locator(".setup-title", { hasText: "Processing setup" }).waitFor();
    await page.getByText("Sign in to your account to use cloud processing.").waitFor();
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Sign in to your account to use cloud processing." }).waitFor();
    expect(await calls(page, "save_initial_setup_state")).toEqual([]);

    await setReply(page, "account_status", { state: "signed_in" });
    await page.getByRole("button", { name: "Check access again" }).click();
    await page.getByText("Access confirmed for this account.").waitFor();
    await screenshot(page, "setup-cloud-en");
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.locator(".setup-title", { hasText: "Recording sources" }).waitFor();
    // Confirming again keeps the later steps confirmed.
    expect((await savedAnswers(page)).at(-1)).toMatchObject({ next: 4, location: "cloud", language: "auto" });
    await page.close();
  });
});
