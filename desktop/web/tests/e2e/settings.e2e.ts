// The settings dialog in Chromium against the fake facade: in the app (opening, the display language)
// and on a fixture page (navigation, busy handling, the General page's settings, the developer keys,
// the Prepare this Mac dialog).
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { FakeReply, Replies } from "./harness";
import type { LanguageSettings } from "../../src/native/wire/foundation";
import type { DesktopSettings, KeyState } from "../../src/native/wire/settings";
import type { LocalStatus } from "../../src/native/wire/setup";
import { browserSession } from "./session";

const session = browserSession(async () => harness.serveDist(await harness.buildPages("settings-fixture", ["tests/e2e/settings/index.html"])));
// The built app itself, for the way in from the workspace.
const appSession = browserSession();

const languages: LanguageSettings = {
  display_language: "ja",
  display_automatic: false,
  system_language: "en",
  transcription_language: "ja",
  generation_language: "ja",
  editable: true,
};
const ready = (state = "ready", reason?: string) => ({ state, ...(reason ? { reason } : {}) });
const allReady = { running: false, error: null, speech: ready(), diarization: ready(), identification: ready(), summary: ready() };
const developer = (keys: Record<string, KeyState> = {}, mode = "byok"): DesktopSettings => ({
  managed: true,
  developer_connections_available: true,
  processing_mode: mode,
  keys,
  runtime_ready: true,
});

const base = (extra: Replies): Replies => ({
  connection: { managed: true },
  language_settings: languages,
  save_language_settings: null,
  diagnostic_settings: true,
  save_diagnostic_settings: null,
  person_summary_settings: false,
  desktop_settings: developer({ OPENAI_API_KEY: { saved: true, error: null } }),
  save_api_key: null,
  save_processing_mode: null,
  local_model_status: allReady,
  prepare_local_models: null,
  open_service_link: null,
  ...extra,
});

async function fixture(query: string, extra: Replies = {}, size = { width: 1180, height: 800 }): Promise<Page> {
  const page = await session.browser.newPage({ viewport: size });
  page.setDefaultTimeout(harness.patience);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.addInitScript(harness.installFake, base(extra));
  await page.goto(`${session.url}tests/e2e/settings/index.html?${query}`);
  return page;
}

// Conditions are polled with a generous limit: the suite shares the machine.
const poll = <T,>(read: () => Promise<T> | T) => expect.poll(read, { timeout: harness.patience, interval: 100 });
const dialog = (page: Page) => page.getByRole("dialog", { name: /^(Settings|設定)$/ });
const nav = (page: Page) => page.getByRole("navigation", { name: "Settings categories" });
const current = (page: Page) => nav(page).locator('[aria-current="page"]');
const heading = (page: Page) => page.locator(".settings-page:not([hidden]) h2").first();
const argsOf = async (page: Page, command: string) => (await harness.calls(page, command)).map((call) => call.args);

describe("navigation", () => {
  test("opens on its first page; Ctrl+1..8 choose pages in order, Ctrl+9 does nothing, numbers show while Ctrl is held", async () => {
    const page = await fixture("");
    await poll(() => heading(page).textContent()).toBe("Recording & storage");
    expect(await nav(page).getByRole("button").allTextContents()).toHaveLength(8);
    expect(await current(page).textContent()).toContain("Recording & storage");

    const ids = ["general", "account", "calendar", "recording", "transcription", "cli", "history", "diagnostics"];
    const expected = ["General", "Account", "Google Calendar", "Recording & storage", "Transcription", "AI integrations & CLI", null, "Diagnostics"];
    for (const [index, title] of expected.entries()) {
      await page.keyboard.press(`Control+${index + 1}`);
      await poll(() => current(page).textContent()).toContain(index === 6 ? "Run history" : title!);
      // Run history draws its own heading; the others get the page's label.
      if (title) await poll(() => heading(page).textContent()).toBe(title);
      await poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-page"))).toBe(ids[index]);
    }
    await page.keyboard.press("Control+9");
    expect(await current(page).textContent()).toContain("Diagnostics");

    await page.keyboard.down("Control");
    await poll(() => nav(page).locator(".digit-badge").first().textContent()).toBe("Ctrl+1");
    await page.keyboard.up("Control");
    await poll(() => nav(page).locator(".digit-badge").first().textContent()).toBe("");
    await page.close();
  });

  test("pages are built once and keep their state and scroll position", async () => {
    const page = await fixture("page=general", {}, { width: 1000, height: 480 });
    const general = page.locator('.settings-page[data-page="general"]');
    await page.getByRole("switch", { name: "Send diagnostics" }).waitFor();
    await general.evaluate((element) => (element.scrollTop = element.scrollHeight));
    const scrolled = await general.evaluate((element) => element.scrollTop);
    expect(scrolled).toBeGreaterThan(50);

    await page.keyboard.press("Control+2");
    await page.getByRole("button", { name: "Developer settings" }).click();
    await page.getByRole("textbox", { name: "pyannote API key" }).waitFor();
    await page.keyboard.press("Control+1");
    await poll(() => general.evaluate((element) => element.scrollTop)).toBe(scrolled);
    await page.keyboard.press("Control+2");
    // The disclosure is still open, and neither page read its settings again.
    await page.getByRole("textbox", { name: "pyannote API key" }).waitFor();
    expect(await argsOf(page, "desktop_settings")).toHaveLength(1);
    expect(await argsOf(page, "diagnostic_settings")).toHaveLength(1);
    await page.close();
  });

  test("while a change runs the dialog is busy: no navigation, no closing, focus comes back after", async () => {
    const page = await fixture("page=general", { save_diagnostic_settings: { hold: true } });
    const toggle = page.getByRole("switch", { name: "Send diagnostics" });
    await poll(() => toggle.isChecked()).toBe(true);
    await toggle.focus();
    await page.keyboard.press("Space");
    await poll(() => dialog(page).locator(".settings-frame").getAttribute("aria-busy")).toBe("true");
    expect(await page.getByRole("button", { name: "Close settings" }).isDisabled()).toBe(true);
    expect(await nav(page).getByRole("button", { name: /Account/ }).isDisabled()).toBe(true);
    await page.keyboard.press("Control+2");
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await heading(page).textContent()).toBe("General");
    expect(await page.getByTestId("closed").textContent()).toBe("0");

    await harness.release(page, "save_diagnostic_settings", null);
    await poll(() => dialog(page).locator(".settings-frame").getAttribute("aria-busy")).toBe(null);
    await poll(() => toggle.isChecked()).toBe(false);
    await poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.getAttribute("role"))).toBe("switch");
    await page.keyboard.press("Escape");
    await poll(() => page.getByTestId("closed").textContent()).toBe("1");
    await page.close();
  });
});

describe("language section", () => {
  async function app(extra: Replies = {}): Promise<Page> {
    const page = await appSession.browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.setDefaultTimeout(harness.patience);
    page.on("pageerror", (error) => console.error("page error:", error.message));
    await page.addInitScript(harness.installFake, {
      ...harness.passingGates,
      ...base({}),
      connection: harness.passingGates.connection,
      current_deep_link: null,
      current_jobs: [],
      list_transcripts: [],
      list_speakers: [],
      ...extra,
    });
    await page.goto(appSession.url);
    // The workspace, whose shortcuts the tests press, has loaded (its module comes after the gates').
    await page.locator(".workspace-toolbar").waitFor();
    return page;
  }

  test("in the app: the settings shortcut opens Recording; Use Mac language shows English at once; closing sends the access news", async () => {
    const page = await app();
    await harness.waitForCalls(page, "list_transcripts");
    await page.keyboard.press("Control+,");
    await dialog(page).waitFor();
    await poll(() => heading(page).textContent()).toBe("録音・保存");
    // Focus goes to the shown category, not the dialog's own box.
    await poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-page"))).toBe("recording");
    await page.keyboard.press("Control+1");
    await page.getByRole("button", { name: /^表示言語: 日本語/ }).click();
    await page.getByRole("option", { name: "システムに合わせる / Use system language" }).click();

    await poll(() => heading(page).textContent()).toBe("General");
    await page.getByRole("navigation", { name: "Settings categories" }).waitFor();
    await page.getByRole("button", { name: "Display language: システムに合わせる / Use system language" }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    const [saved] = await argsOf(page, "save_language_settings");
    expect(saved).toEqual({ section: "display", settings: { ...languages, display_language: "en", display_automatic: true } });
    await harness.screenshot(page, "settings-general-en");
    // Every category name, the longest ones included, fits on one line of the navigation column.
    const lines = await nav(page)
      .locator(".settings-nav-label")
      .evaluateAll((labels) =>
        labels.map((label) => {
          const range = document.createRange();
          range.selectNodeContents(label);
          return [label.textContent, new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size];
        }),
      );
    expect(lines.filter(([, count]) => count !== 1)).toEqual([]);
    expect(lines.map(([text]) => text)).toEqual(expect.arrayContaining(["Recording & storage", "AI integrations & CLI"]));

    await page.evaluate(() => window.addEventListener("processing-access-changed", () => ((window as unknown as { __news: number }).__news = 1)));
    await page.getByRole("button", { name: "Close settings" }).click();
    await dialog(page).waitFor({ state: "detached" });
    expect(await page.evaluate(() => (window as unknown as { __news?: number }).__news)).toBe(1);
    // The workspace behind shows English too.
    await page.keyboard.press("Control+,");
    await poll(() => heading(page).textContent()).toBe("Recording & storage");
    await page.close();
  });

  test("a failed save keeps the choice with Retry saving; the retry saves it", async () => {
    const page = await fixture("page=transcription", { language_settings: { ...languages, display_language: "en" }, save_language_settings: { error: "Profile is locked" } });
    await page.getByRole("button", { name: "Generation language: 日本語" }).click();
    await page.getByRole("option", { name: "English" }).click();
    const notice = page.getByRole("alert").filter({ hasText: "Profile is locked" });
    await notice.waitFor();
    await page.getByRole("button", { name: "Generation language: English" }).waitFor();
    await harness.setReply(page, "save_language_settings", null);
    await notice.getByRole("button", { name: "Retry saving" }).click();
    await notice.waitFor({ state: "detached" });
    const saves = await argsOf(page, "save_language_settings");
    expect(saves).toHaveLength(2);
    expect(saves[1]).toEqual({ section: "transcription", settings: { ...languages, display_language: "en", generation_language: "en" } });
    await page.getByRole("button", { name: "Generation language: English" }).waitFor();
    await harness.screenshot(page, "settings-transcription");
    await page.close();
  });

  test("settings from a command-line configuration are locked; without the read method the section says so", async () => {
    const page = await fixture("page=transcription", { language_settings: { ...languages, editable: false } });
    await page.getByText("Edit language settings in the connected CLI configuration.").waitFor();
    expect(await page.getByRole("button", { name: "Speech recognition language: 日本語" }).isDisabled()).toBe(true);
    await page.close();

    const failing = await fixture("page=general", { language_settings: { error: "profile unreadable" } });
    await failing.getByRole("alert").filter({ hasText: "profile unreadable" }).waitFor();
    await failing.close();
  });
});

describe("general page", () => {
  // [case, diagnostic_settings replies, expected text]
  const diagnosticsCases: Array<[string, FakeReply<boolean>, string]> = [
    ["read back works", { sequence: [true, true] }, "Could not finish changing diagnostic settings. Retry to complete the change."],
    [
      "read back fails too",
      { sequence: [true, { error: "unreadable" }] },
      "Could not finish changing diagnostic settings. The saved state could not be confirmed. Retry to complete the change.",
    ],
  ];
  test.each(diagnosticsCases)("a failed diagnostics change (%s) says so and Try again repeats it", async (_name, reads, text) => {
    const page = await fixture("page=general", { diagnostic_settings: reads, save_diagnostic_settings: { error: "denied" } });
    const toggle = page.getByRole("switch", { name: "Send diagnostics" });
    await poll(() => toggle.isChecked()).toBe(true);
    await toggle.click({ force: true });
    const notice = page.getByRole("alert").filter({ hasText: text });
    await notice.waitFor();
    // The switch is undetermined until the state is known again.
    if (text.includes("could not be confirmed")) expect(await page.locator(".switch[data-indeterminate]").count()).toBe(1);
    else expect(await toggle.isChecked()).toBe(true);
    await harness.setReply(page, "save_diagnostic_settings", null);
    await notice.getByRole("button", { name: "Try again" }).click();
    await notice.waitFor({ state: "detached" });
    expect(await argsOf(page, "save_diagnostic_settings")).toEqual([{ enabled: false }, { enabled: false }]);
    await poll(() => toggle.isChecked()).toBe(false);
    await page.close();
  });

  test("load failures and person-summary failures show their texts", async () => {
    const page = await fixture("page=general", {
      diagnostic_settings: { sequence: [{ error: "x" }, false] },
      person_summary_settings: { sequence: [{ error: "offline" }, false, { error: "person_summary_access_unavailable" }, false, { error: "disk" }] },
    });
    const diagnostics = page.getByRole("alert").filter({ hasText: "Could not load diagnostic settings." });
    await diagnostics.getByRole("button", { name: "Try again" }).click();
    await diagnostics.waitFor({ state: "detached" });
    const summaries = page.getByRole("alert").filter({ hasText: "Could not load person summary settings." });
    await summaries.getByRole("button", { name: "Retry" }).click();
    await summaries.waitFor({ state: "detached" });

    const toggle = page.getByRole("switch", { name: "Automatically update all person summaries" });
    await toggle.evaluate((input: HTMLElement) => input.click());
    await page.getByRole("alert").filter({ hasText: "Checking your account failed. Try again." }).waitFor();
    // Window focus reads the setting again (the next reply), then another change fails in another way.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await poll(async () => (await argsOf(page, "person_summary_settings")).length).toBe(4);
    await toggle.evaluate((input: HTMLElement) => input.click());
    await page.getByRole("alert").filter({ hasText: "Could not save person summary settings." }).waitFor();
    expect((await argsOf(page, "person_summary_settings")).filter((args) => "enabled" in args)).toEqual([{ enabled: true }, { enabled: true }]);
    await page.close();
  });

  test("without a managed connection only the language and the documents show", async () => {
    const page = await fixture("page=general", { connection: { managed: false } });
    await page.getByRole("region", { name: "Service documents" }).waitFor();
    await page.getByRole("navigation", { name: "Support" }).waitFor();
    expect(await page.getByRole("switch", { name: "Send diagnostics" }).count()).toBe(0);
    await page.close();
  });
});

describe("developer connection settings", () => {
  const field = (page: Page, name: string) => page.getByRole("textbox", { name });
  const form = (page: Page, provider: string) => page.locator(`.key-form[data-provider="${provider}"]`);
  async function account(extra: Replies = {}): Promise<Page> {
    const page = await fixture("page=account", extra);
    await page.getByRole("button", { name: "Developer settings" }).click();
    return page;
  }

  test("keys save on Enter and when left; Delete saved key deletes without saving the typed text", async () => {
    const page = await account();
    expect(await form(page, "OPENAI_API_KEY").locator(".status-badge").first().textContent()).toContain("Saved");
    expect(await form(page, "PYANNOTE_API_KEY").locator(".status-badge").first().textContent()).toContain("Not configured");
    expect(await page.locator(".key-form").evaluateAll((forms) => forms.map((f) => f.getAttribute("data-provider")))).toEqual([
      "OPENAI_API_KEY",
      "PYANNOTE_API_KEY",
      "RIVIREZO_API_KEY",
    ]);

    await field(page, "pyannote API key").fill("   ");
    await field(page, "pyannote API key").press("Enter");
    await field(page, "pyannote API key").fill("pk-1");
    await form(page, "PYANNOTE_API_KEY").getByText("Unsaved changes").waitFor();
    await field(page, "pyannote API key").press("Enter");
    await page.getByText("Key saved.").waitFor();
    expect(await field(page, "pyannote API key").inputValue()).toBe("");

    await field(page, "RiviRezo API key (candidate settings)").fill("rr-2");
    await field(page, "OpenAI API key").focus();
    await poll(() => argsOf(page, "save_api_key")).toHaveLength(2);

    await field(page, "OpenAI API key").fill("typed");
    await form(page, "OPENAI_API_KEY").getByRole("button", { name: "Delete saved key" }).click();
    await page.getByText("Key deleted.").waitFor();
    expect(await argsOf(page, "save_api_key")).toEqual([
      { provider: "PYANNOTE_API_KEY", value: "pk-1" },
      { provider: "RIVIREZO_API_KEY", value: "rr-2" },
      { provider: "OPENAI_API_KEY", value: null },
    ]);
    expect(await field(page, "OpenAI API key").inputValue()).toBe("typed");
    await page.close();
  });

  test("a failed save offers Retry saving; a saved key the settings report an error for stays unconfirmed until reloaded", async () => {
    const byok = "BYOK settings require a local or staging authentication environment.";
    const page = await account({ save_api_key: { error: byok } });
    await field(page, "pyannote API key").fill("pk-1");
    await field(page, "pyannote API key").press("Enter");
    const failure = form(page, "PYANNOTE_API_KEY").getByRole("alert");
    await failure.filter({ hasText: "Could not complete the key operation" }).filter({ hasText: byok }).waitFor();
    expect(await field(page, "pyannote API key").inputValue()).toBe("pk-1");

    await harness.setReply(page, "save_api_key", null);
    await harness.setReply(page, "desktop_settings", developer({ PYANNOTE_API_KEY: { saved: true, error: "Key rejected by provider" } }));
    await form(page, "PYANNOTE_API_KEY").getByRole("button", { name: "Retry saving" }).click();
    const warning = form(page, "PYANNOTE_API_KEY").locator('.notice[data-tone="warning"]');
    await warning.filter({ hasText: "Changes completed · Status unconfirmed" }).filter({ hasText: "Key rejected by provider" }).waitFor();
    expect(await form(page, "PYANNOTE_API_KEY").locator(".status-badge").first().textContent()).toContain("Status unconfirmed");
    expect(await form(page, "PYANNOTE_API_KEY").getByRole("button", { name: "Delete saved key" }).count()).toBe(0);

    await harness.setReply(page, "desktop_settings", developer({ PYANNOTE_API_KEY: { saved: true, error: null } }));
    await form(page, "PYANNOTE_API_KEY").getByRole("button", { name: "Reload status" }).click();
    await poll(() => form(page, "PYANNOTE_API_KEY").locator(".status-badge").first().textContent()).toContain("Saved");
    await warning.waitFor({ state: "detached" });
    await page.close();
  });

  test("Ctrl+1 with unsaved key text saves it first; while that save runs the page stays", async () => {
    const page = await account({ save_api_key: { hold: true } });
    await field(page, "pyannote API key").fill("pk-1");
    await page.keyboard.press("Control+1");
    await harness.waitForCalls(page, "save_api_key");
    expect(await heading(page).textContent()).toBe("Account");
    await harness.release(page, "save_api_key", null);
    await page.getByText("Key saved.").waitFor();
    await page.keyboard.press("Control+1");
    await poll(() => heading(page).textContent()).toBe("General");
    await page.close();
  });

  test("choosing the connection saves it, reads the settings again and confirms", async () => {
    const page = await account({ desktop_settings: developer({}, "cloud") });
    await page.getByText("Cloud processing uses your account. No provider API keys are needed on this device.").waitFor();
    expect(await page.locator(".key-form").count()).toBe(0);
    await harness.setReply(page, "desktop_settings", developer({}, "byok"));
    await page.getByRole("button", { name: "API connection: Zozovezor cloud" }).click();
    await page.getByRole("option", { name: "Your API keys (BYOK)" }).click();
    await page.getByText("Connection saved").waitFor();
    expect(await argsOf(page, "save_processing_mode")).toEqual([{ mode: "byok" }]);
    expect(await page.locator(".key-form").count()).toBe(3);
    await harness.screenshot(page, "settings-developer");

    // A reload that fails after the change never reads as success.
    await harness.setReply(page, "desktop_settings", { error: "engine busy" });
    await page.getByRole("button", { name: "API connection: Your API keys (BYOK)" }).click();
    await page.getByRole("option", { name: "Zozovezor cloud" }).click();
    await page.locator('.notice[data-tone="warning"]').filter({ hasText: "Changes completed · Status unconfirmed" }).filter({ hasText: "engine busy" }).waitFor();
    await page.close();
  });
});

describe("Prepare this computer", () => {
  const start = (page: Page) => page.getByRole("button", { name: "Start preparation" });
  // [case, local_model_status reply, Start preparation enabled]
  const cases: Array<[string, FakeReply<LocalStatus>, boolean]> = [
    ["speech needs repair, the rest ready", { ...allReady, speech: ready("action_required", "repair_app") }, false],
    ["everything ready", allReady, false],
    ["speech unsupported", { ...allReady, speech: ready("unsupported", "os") }, false],
    ["speech download required", { ...allReady, speech: ready("download_required") }, true],
    ["speaker runtime to prepare", { ...allReady, diarization: ready("download_required", "prepare_runtime") }, true],
    ["status read failed", { error: "helper not found" }, false],
  ];
  test.each(cases)("Start preparation: %s", async (_name, reply, enabled) => {
    const page = await fixture("prepare=ja", { local_model_status: reply });
    await harness.waitForCalls(page, "local_model_status");
    await page.getByRole("button", { name: "Check again" }).waitFor();
    await poll(() => start(page).isEnabled()).toBe(enabled);
    expect((await argsOf(page, "local_model_status"))[0]).toEqual({ languageOverrides: { transcription_language: "ja" } });
    await page.close();
  });

  test("what this computer cannot do is named with the roads that work, not offered for preparation", async () => {
    const page = await fixture("prepare=ja", {
      local_model_status: {
        ...allReady,
        speech: { state: "unsupported", reason: "language", detail: "English only here" },
        summary: { state: "unsupported", reason: "device", detail: "no language model here" },
      },
    });
    await page
      .getByText(
        "Not available on this computer: on-device speech recognition here is English only. Choose English, or use your own API key or Zozovezor cloud processing for this language.",
      )
      .waitFor();
    await page
      .getByText(
        "Not available on this computer: there is no on-device language model here, so summaries are not made on the device. Transcripts are saved without one; use your own API key or Zozovezor cloud processing for summaries.",
      )
      .waitFor();
    expect(await page.getByText("Not available here").count()).toBe(2);
    expect(await page.getByRole("button", { name: "Diagnostic details" }).count()).toBe(0);
    await poll(() => start(page).isEnabled()).toBe(false);
    await harness.screenshot(page, "settings-prepare-not-here");
    await page.close();
  });

  test("starting moves focus to Close and check later; a failure shows the notice with its details; closing sends the access news", async () => {
    const page = await fixture("prepare=", {
      local_model_status: {
        ...allReady,
        running: true,
        phase: "download",
        received_bytes: 50_000_000,
        total_bytes: 100_000_000,
        speech: ready("download_required"),
        summary: { state: "action_required", reason: "enable_intelligence", detail: "intelligence off" },
      },
      prepare_local_models: { hold: true },
    });
    await page.getByText("1/3 · Downloading processing assets… 50% 50.0 / 100.0 MB").waitFor();
    await page.getByRole("button", { name: "Open this computer's settings" }).waitFor();
    // The rows shown are the on-device setup step seen: the profile records it.
    await harness.waitForCalls(page, "local_setup_seen");
    expect(await argsOf(page, "local_setup_seen")).toEqual([{ acknowledge: true }]);
    // Without a given language the dialog carries the transcription form of the language section.
    await page.getByRole("button", { name: "Speech recognition language: 日本語" }).waitFor();
    await harness.screenshot(page, "settings-prepare");
    await start(page).click();
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Close and check later");
    await harness.release(page, "prepare_local_models", { error: "No space left on device" });
    const notice = page.getByRole("alert").filter({ hasText: "Preparation could not finish." });
    await notice.getByRole("button", { name: "Diagnostic details" }).click();
    await notice.getByText("No space left on device").waitFor();
    expect((await argsOf(page, "prepare_local_models"))[0]).toEqual({});

    await page.evaluate(() => window.addEventListener("processing-access-changed", () => ((window as unknown as { __news: number }).__news = 1)));
    await page.getByRole("button", { name: "Close and check later" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await page.evaluate(() => (window as unknown as { __news?: number }).__news)).toBe(1);
    await page.close();
  });

  test("the Transcription page opens it; the Diagnostics page's block shows the speaker runtime's readiness", async () => {
    const page = await fixture("page=transcription", { desktop_settings: { ...developer(), runtime_ready: false } });
    await page.getByRole("button", { name: "Prepare this computer" }).click();
    await page.getByRole("dialog", { name: "Prepare this computer" }).waitFor();
    await page.getByRole("button", { name: "Close and check later" }).click();
    await page.keyboard.press("Control+8");
    await page.locator(".settings-row").filter({ hasText: "Speaker identification readiness" }).getByText("Not ready").waitFor();
    await page.close();
  });
});
