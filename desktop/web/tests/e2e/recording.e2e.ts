// The Recording & storage settings page and the local drafts dialog in Chromium against the fake
// facade, on a page built from tests/e2e/recording.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { FakeReply, Replies } from "./harness";
import type { Reply } from "../../src/native/contract";
import type { RecorderReply, RecorderSource } from "../../src/native/wire/status";
import { browserSession } from "./session";

const session = browserSession(async () => harness.serveDist(await harness.buildPages("recording-fixture", ["tests/e2e/recording/index.html"])));

const mic = { source: { source: "microphone" }, display_name: "Microphone", enabled: true };
const zoom = { source: { source: "application", bundle_id: "us.zoom.Zoom" }, display_name: "Zoom", enabled: true };
const running = (applied: number, sources: RecorderSource[] = [], extra: Record<string, unknown> = {}): RecorderReply => ({
  status: { state: "active", sources, configuration: { applied_revision: applied, error: null }, ...extra },
});
const T0 = Date.UTC(2026, 11, 14, 9, 0, 0);

// `local_drafts` and `storage_migration` answer per action: their replies are keyed "command:action".
function routeByAction(): void {
  const w = window as unknown as { __zozovezor: { invoke(c: string, a: Record<string, unknown>): Promise<unknown> } };
  const inner = w.__zozovezor.invoke.bind(w.__zozovezor);
  w.__zozovezor.invoke = (command, args) =>
    command === "local_drafts" || command === "storage_migration" ? inner(`${command}:${String(args.action)}`, args) : inner(command, args);
}

// The answers to those keys, typed as their command's.
type ByAction = { [key: `local_drafts:${string}`]: FakeReply<Reply<"local_drafts">> } & {
  [key: `storage_migration:${string}`]: FakeReply<Reply<"storage_migration">>;
};

const replies = (extra: Replies & ByAction = {}): Replies & ByAction => ({
  recorder_control: running(3, [
    { source: { source: "microphone" }, state: { kind: "active", detail: "MacBook Pro Microphone" } },
    { source: { source: "application", bundle_id: "us.zoom.Zoom" }, state: { kind: "unavailable", detail: "target application is not running; waiting for launch" } },
  ]),
  recorder_running: true,
  start_recorder: running(3),
  recording_storage: { duration_ms: 47 * 3600_000, bytes: 3_412_000_000, oldest_unix_ms: T0 - 2 * 86_400_000, newest_unix_ms: T0, unavailable_chunks: 0 },
  application_presentation: { display_name: "Zoom", icon_data_url: null },
  recording_sources: { revision: 3, sources: [mic, zoom] },
  save_recording_sources: { revision: 4, sources: [mic, { ...zoom, enabled: false }] },
  login_start_state: { status: "enabled", can_enable: true, startup_error: null },
  save_login_start: "not_registered",
  desktop_settings: {
    managed: true,
    profile: { audio_compression_enabled: false, retention_hours: 168 },
    storage_paths: { conversations: "/Users/me/Library/Application Support/Zozovezor/conversations", audio: "/Users/me/Library/Application Support/Zozovezor/audio" },
  },
  apply_audio_compression: { saved: true, restored: true, error: null, restore_error: null },
  preview_retention_shortening: 0,
  apply_retention: { saved: true, restored: true, error: null, restore_error: null },
  "local_drafts:status": { enabled: true, state: "running", error: null, latest_completed_ms: T0, pending: 2 },
  "local_drafts:enable": { enabled: true, state: "running", error: null, latest_completed_ms: T0, pending: 0 },
  "local_drafts:disable": { enabled: false, state: "stopped", error: null, latest_completed_ms: T0, pending: 0 },
  "local_drafts:list": { items: [], truncated: false },
  "storage_migration:status": null,
  ...extra,
});

async function open(extra: Replies & ByAction = {}, query = "lang=en"): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 900, height: 900 } });
  page.setDefaultTimeout(harness.patience);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.addInitScript(harness.installFake, replies(extra));
  await page.addInitScript(routeByAction);
  await page.goto(`${session.url}tests/e2e/recording/index.html?${query}`);
  await page.getByRole("heading", { name: "Recording source settings" }).waitFor();
  return page;
}

const section = (page: Page, title: string) => page.locator("section.settings-section", { has: page.getByRole("heading", { name: title, exact: true }) }).last();
const retention = (page: Page) => section(page, "Recording and draft retention");
const applyButton = (page: Page) => page.getByRole("button", { name: "Apply recording retention" });

async function chooseCustom(page: Page, days: string, hours: string) {
  await page.getByRole("radio", { name: "Custom period" }).click({ force: true });
  await page.getByRole("spinbutton", { name: "Days", exact: true }).fill(days);
  await page.getByRole("spinbutton", { name: "Hours", exact: true }).fill(hours);
}

describe("retention", () => {
  test("estimate: two enabled sources kept 7 days without compression is about 19 GB", async () => {
    const page = await open();
    await expect.poll(() => page.getByTestId("retention-estimate").textContent()).toBe("About 19 GB");
    await page.getByRole("radio", { name: "3 days" }).click({ force: true });
    // 3 / 24 days × 8 h × 2 sources × 172.8 MB = 8294.4 MB
    await expect.poll(() => page.getByTestId("retention-estimate").textContent()).toBe("About 8.3 GB");
    await chooseCustom(page, "0", "1");
    await expect.poll(() => page.getByTestId("retention-estimate").textContent()).toBe("About 115 MB");
    await harness.screenshot(page, "recording-page");
    await page.close();
  });

  test("shortening asks for the deletion first; nothing to delete applies at once", async () => {
    const page = await open();
    await harness.recordSnackbars(page);
    await page.getByRole("radio", { name: "3 days" }).click({ force: true });
    await retention(page).getByText("Unsaved changes").waitFor();
    await applyButton(page).click();
    await harness.waitForCalls(page, "apply_retention");
    expect((await harness.calls(page, "preview_retention_shortening")).map((call) => call.args)).toEqual([{ hours: 72 }]);
    expect((await harness.calls(page, "apply_retention")).map((call) => call.args)).toEqual([{ hours: 72 }]);
    await harness.snackbarShown(page, "Recording retention applied.");
    expect(await page.getByRole("dialog").count()).toBe(0);
    await page.getByText("Current setting: 3 days").waitFor();
    await page.close();
  });

  test("lengthening applies without a preview", async () => {
    const page = await open();
    await page.getByRole("radio", { name: "14 days" }).click({ force: true });
    await applyButton(page).click();
    await harness.waitForCalls(page, "apply_retention");
    expect(await harness.calls(page, "preview_retention_shortening")).toEqual([]);
    await page.close();
  });

  test("the shortening confirmation: cancel keeps the period, confirming applies without a second preview", async () => {
    const page = await open({ preview_retention_shortening: 5 * 3600_000 + 30 * 60_000 });
    await page.getByRole("radio", { name: "3 days" }).click({ force: true });
    await applyButton(page).click();
    const dialog = page.getByRole("dialog", { name: "Shorten the retention period from 7 days to 3 days?" });
    await dialog.waitFor();
    await dialog.getByText("5 h 30 min of your stored recordings will likely be deleted.").waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await harness.screenshot(page, "recording-retention-confirm");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Apply recording retention");
    expect(await harness.calls(page, "apply_retention")).toEqual([]);

    await applyButton(page).click();
    await dialog.getByRole("button", { name: "Shorten and apply" }).click();
    await harness.waitForCalls(page, "apply_retention");
    expect(await harness.calls(page, "preview_retention_shortening")).toHaveLength(2);
    expect((await harness.calls(page, "apply_retention")).map((call) => call.args)).toEqual([{ hours: 72 }]);
    await page.close();
  });

  test("invalid custom values show the editor's errors and call nothing", async () => {
    const page = await open();
    const cases: Array<[string, string, string]> = [
      ["30", "1", "Enter whole days and hours totaling 1 hour to 30 days."],
      ["0", "0", "Enter whole days and hours totaling 1 hour to 30 days."],
      ["2", "24", "Enter a whole number from 0 to 23 hours."],
      ["1.5", "0", "Enter whole days and hours totaling 1 hour to 30 days."],
    ];
    for (const [days, hours, message] of cases) {
      await chooseCustom(page, days, hours);
      await applyButton(page).click();
      expect(await retention(page).getByRole("alert").textContent(), `${days} d ${hours} h`).toBe(message);
    }
    expect(await harness.calls(page, "preview_retention_shortening")).toEqual([]);
    expect(await harness.calls(page, "apply_retention")).toEqual([]);
    await page.close();
  });

  test("a stored period beyond 30 days reads as such and asks for a shorter one", async () => {
    const page = await open({ desktop_settings: { managed: true, profile: { audio_compression_enabled: true, retention_hours: 900 } } });
    await page.getByText("Current setting: 37 days and 12 h · Choose up to 30 days when changing this setting.").waitFor();
    await page.close();
  });

  test("failures: the preview, an apply that saved without restoring (with the restore), an apply that did not save", async () => {
    const page = await open({ preview_retention_shortening: { error: "index locked" } });
    await page.getByRole("radio", { name: "3 days" }).click({ force: true });
    await applyButton(page).click();
    await retention(page).getByText("Could not estimate recording deletion. Select Apply recording retention to retry.").waitFor();
    await retention(page).getByText("index locked").waitFor();

    await harness.setReply(page, "apply_retention", { saved: true, restored: false, error: null, restore_error: "agent did not start" });
    await page.getByRole("radio", { name: "14 days" }).click({ force: true });
    await applyButton(page).click();
    const notice = retention(page).locator(".notice");
    await notice.getByText("Retention saved, but recording could not be restored.").waitFor();
    await notice.getByText("agent did not start").waitFor();
    expect(await applyButton(page).isDisabled()).toBe(true);

    await harness.setReply(page, "start_recorder", running(3, [], { state: "shutting_down" }));
    await notice.getByRole("button", { name: "Restore recording state" }).click();
    await notice.getByText("Recording is still stopping. Wait and retry restoration.").waitFor();
    await harness.setReply(page, "start_recorder", running(3));
    await harness.recordSnackbars(page);
    await notice.getByRole("button", { name: "Restore recording state" }).click();
    await harness.snackbarShown(page, "Recording state restored.");

    await harness.setReply(page, "apply_retention", { saved: false, restored: true, error: "settings file is read-only", restore_error: null });
    await harness.setReply(page, "preview_retention_shortening", 0);
    await page.getByRole("radio", { name: "7 days" }).click({ force: true });
    await applyButton(page).click();
    await retention(page).getByText("Could not apply recording retention.").waitFor();
    await retention(page).getByText("settings file is read-only").waitFor();
    await page.close();
  });
});

describe("storage location", () => {
  const plan = { revision: 7, source: "/Users/me/Library/Application Support/Zozovezor/conversations", destination: "/Volumes/Archive/Zozovezor/conversations", files: 12, bytes: 3_670_016 };

  test("migration dialog: plan, progress while copying, no closing, clean completion", async () => {
    const page = await open({
      "plugin:dialog|open": "/Volumes/Archive",
      "storage_migration:plan": plan,
      "storage_migration:migrate": { hold: true },
      "storage_migration:status": { sequence: [null, { phase: "copying", error: null, active: plan.source, plan, copied_bytes: 1_048_576 }] },
    });
    await page.evaluate(() => window.addEventListener("zozovezor-storage-changed", () => ((window as unknown as { __changed: number }).__changed = 1)));
    await page.getByRole("button", { name: "Saved conversations: Change location…" }).click();
    const dialog = page.getByRole("dialog", { name: "Change storage location" });
    await dialog.getByText("12 files · 3.5 MiB").waitFor();
    await dialog.getByText("/Volumes/Archive/Zozovezor/conversations").waitFor();
    expect((await harness.calls(page, "storage_migration:plan"))[0].args).toEqual({ action: "plan", target: "conversations", parent: "/Volumes/Archive" });
    await harness.screenshot(page, "recording-migration-dialog");

    await dialog.getByRole("button", { name: "Copy and change location" }).click();
    await expect.poll(() => dialog.getByTestId("migration-progress").textContent()).toBe("Copying and verifying… 1.0 / 3.5 MiB");
    expect(await page.getByTestId("busy").textContent()).toBe("true");
    await page.keyboard.press("Escape");
    expect(await dialog.isVisible()).toBe(true);
    await harness.screenshot(page, "recording-migration-copying");
    const reads = (await harness.calls(page, "desktop_settings")).length;
    await harness.release(page, "storage_migration:migrate", { phase: "complete", error: null, active: plan.destination, plan, copied_bytes: plan.bytes });
    await dialog.waitFor({ state: "detached" });
    const done = section(page, "Storage location").locator(".notice");
    await done.getByText("Storage location changed.").waitFor();
    await done.getByText(`Original data is kept at ${plan.source}.`).waitFor();
    await expect.poll(async () => (await harness.calls(page, "desktop_settings")).length).toBe(reads + 1);
    expect(await page.evaluate(() => (window as unknown as { __changed?: number }).__changed)).toBe(1);
    expect((await harness.calls(page, "storage_migration:migrate"))[0].args).toEqual({ action: "migrate", plan });
    expect(await page.getByTestId("busy").textContent()).toBe("false");
    await page.close();
  });

  test("a failed copy closes the dialog, shows the failure and the migration's state", async () => {
    const page = await open({
      "plugin:dialog|open": "/Volumes/Archive",
      "storage_migration:plan": plan,
      "storage_migration:migrate": { error: "verification failed: 3 files differ" },
      "storage_migration:status": { sequence: [null, { phase: "failed_verification", error: "3 files differ", active: plan.source, plan, copied_bytes: plan.bytes }] },
    });
    await page.getByRole("button", { name: "Saved conversations: Change location…" }).click();
    await page.getByRole("button", { name: "Copy and change location" }).click();
    await page.getByRole("dialog", { name: "Change storage location" }).waitFor({ state: "detached" });
    const feedback = section(page, "Storage location");
    await feedback.getByText("Could not change storage location.").waitFor();
    await feedback.getByText("verification failed: 3 files differ").waitFor();
    await feedback.getByText("Migration did not complete. Original data is kept.").waitFor();
    await feedback.getByText("The partial copy is kept at the destination. Choose another parent folder to retry.").waitFor();
    await page.close();
  });

  test("a closed chooser plans nothing; a failed plan shows its error", async () => {
    const page = await open({ "plugin:dialog|open": null, "storage_migration:plan": { error: "destination is inside the source" } });
    await page.getByRole("button", { name: "Conversation audio: Change location…" }).click();
    await harness.waitForCalls(page, "plugin:dialog|open");
    expect(await harness.calls(page, "storage_migration:plan")).toEqual([]);
    await harness.setReply(page, "plugin:dialog|open", "/Users/me");
    await page.getByRole("button", { name: "Conversation audio: Change location…" }).click();
    await section(page, "Storage location").getByText("destination is inside the source").waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
    await page.close();
  });
});

describe("recording sources", () => {
  const sources = (page: Page) => section(page, "Recording sources");

  test("a toggle saves at once; with the recorder stopped it is saved for the next start", async () => {
    const page = await open({ recorder_control: { error: "not running" }, recorder_running: false });
    await page.getByRole("switch", { name: "Zoom" }).click({ force: true });
    await harness.waitForCalls(page, "save_recording_sources");
    expect((await harness.calls(page, "save_recording_sources"))[0].args).toEqual({ expectedRevision: 3, sources: [mic, { ...zoom, enabled: false }] });
    await sources(page).getByText("Saved · Next start").waitFor();
    await sources(page).getByText("Recording settings saved. They will apply when recording next starts.").first().waitFor();
    await page.close();
  });

  test("applied by a running recorder; an unconfirmed apply offers the retry", async () => {
    const page = await open({ recorder_control: running(4) });
    await harness.recordSnackbars(page);
    await page.getByRole("switch", { name: "Zoom" }).click({ force: true });
    await harness.snackbarShown(page, "Recording settings saved and applied.");
    await sources(page).getByText("Applied", { exact: true }).waitFor();

    await harness.setReply(page, "save_recording_sources", { revision: 5, sources: [mic, zoom] });
    await page.getByRole("switch", { name: "Zoom" }).click({ force: true });
    await sources(page).getByText("Saved · Could not apply").waitFor();
    await sources(page).getByText("Could not confirm application. Check the recorder and retry applying settings.").waitFor();
    await sources(page).getByRole("button", { name: "Retry applying settings" }).waitFor();
    // The recorder's answers wait until the retry has asked it to apply: a status poll that reported the new
    // revision first would clear the failure, and the retry button with it, before the click.
    const applies = async () => (await harness.calls(page, "recorder_control")).filter((c) => c.args.action === "apply-sources").length;
    const appliesBefore = await applies();
    await harness.setReply(page, "recorder_control", { hold: true });
    await sources(page).getByRole("button", { name: "Retry applying settings" }).click();
    await expect.poll(applies, { timeout: harness.patience }).toBe(appliesBefore + 1);
    await harness.setReply(page, "recorder_control", running(5));
    await harness.release(page, "recorder_control", running(5));
    await sources(page).getByText("Applied", { exact: true }).waitFor();
    expect(await sources(page).getByText("Saved · Could not apply").count()).toBe(0);
    await page.close();
  });

  // The engine's discovery: the installed desktop applications, the running ones first.
  const icon =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQAQMAAAAlPW0iAAAABlBMVEUzqnf////rSPXMAAAADElEQVQI12NgIA0AAAAwAAHHqoWOAAAAAElFTkSuQmCC";
  const discovered = {
    applications: [
      { bundle_id: "org.mozilla.firefox", display_name: "Firefox", bundle_path: "/usr/lib/firefox" },
      { bundle_id: "us.zoom.Zoom", display_name: "Zoom", bundle_path: "/opt/zoom" },
      { bundle_id: "org.gnome.Calculator", display_name: "Calculator", bundle_path: "/usr/bin/gnome-calculator" },
    ],
    processes: [],
  };
  const chooser = (page: Page) => page.getByRole("dialog", { name: "Select an app to record" });

  test("Add app lists the installed applications not added yet, with their names and icons; choosing one saves it", async () => {
    const page = await open({
      discover_applications: discovered,
      // The fake answers every id alike: each name then comes from the discovery.
      application_presentation: { display_name: null, icon_data_url: icon },
      save_recording_sources: { revision: 4, sources: [mic, zoom, { source: { source: "application", bundle_id: "org.mozilla.firefox" }, display_name: "Firefox", enabled: true }] },
    });
    await sources(page).getByRole("button", { name: "Add app" }).click();
    const list = chooser(page).getByRole("listbox", { name: "Applications" });
    await list.getByRole("option").first().waitFor();
    // Zoom is among the sources already: it is not offered again.
    expect(await list.getByRole("option").allTextContents()).toEqual(["Firefox", "Calculator"]);
    // Names come from the discovery, icons from each desktop entry as the presentation reads them.
    await list.getByRole("option", { name: "Firefox" }).locator("img.source-icon").waitFor();
    expect((await harness.calls(page, "application_presentation")).map((call) => call.args.bundleId)).toEqual(
      expect.arrayContaining(["org.mozilla.firefox", "org.gnome.Calculator"]),
    );
    await list.getByRole("option", { name: "Calculator" }).click();
    await list.getByRole("option", { name: "Firefox" }).click();
    expect(await list.getByRole("option", { selected: true }).textContent()).toBe("Firefox");
    await harness.screenshot(page, "recording-add-app-chooser");
    await chooser(page).getByRole("button", { name: "Add", exact: true }).click();
    await harness.waitForCalls(page, "save_recording_sources");
    const [saved] = await harness.calls(page, "save_recording_sources");
    expect(saved.args).toEqual({
      expectedRevision: 3,
      sources: [mic, zoom, { source: { source: "application", bundle_id: "org.mozilla.firefox" }, display_name: "Firefox", enabled: true }],
    });
    expect(await chooser(page).count()).toBe(0);
    expect(await harness.calls(page, "plugin:dialog|open")).toEqual([]);
    await page.close();
  });

  test("a desktop entry file can be chosen instead; the chooser offers .desktop files of the applications folder", async () => {
    const page = await open({
      discover_applications: { error: "application discovery failed: process enumeration: Connection refused" },
      "plugin:dialog|open": "/usr/share/applications/org.gnome.Calculator.desktop",
      inspect_application: { bundle_id: "org.gnome.Calculator", display_name: "Calculator", bundle_path: "/usr/bin/gnome-calculator" },
    });
    await sources(page).getByRole("button", { name: "Add app" }).click();
    // A failed discovery says so; the file chooser still works.
    await chooser(page).getByText("application discovery failed: process enumeration: Connection refused").waitFor();
    await chooser(page).getByRole("button", { name: "Choose a desktop entry file…" }).click();
    await harness.waitForCalls(page, "save_recording_sources");
    const [open_] = await harness.calls(page, "plugin:dialog|open");
    expect(open_.args).toEqual({
      options: { title: "Select an app to record", defaultPath: "/usr/share/applications", multiple: false, filters: [{ name: "Applications", extensions: ["desktop"] }] },
    });
    expect((await harness.calls(page, "inspect_application")).map((call) => call.args)).toEqual([
      { selection: "/usr/share/applications/org.gnome.Calculator.desktop" },
    ]);
    const [saved] = await harness.calls(page, "save_recording_sources");
    expect((saved.args.sources as unknown[]).at(-1)).toEqual({
      source: { source: "application", bundle_id: "org.gnome.Calculator" },
      display_name: "Calculator",
      enabled: true,
    });
    await page.close();
  });

  test("an app already in the list, chosen as a desktop entry file, is refused and nothing is saved", async () => {
    const page = await open({
      discover_applications: discovered,
      application_presentation: { display_name: null, icon_data_url: null },
      "plugin:dialog|open": "/opt/zoom/us.zoom.Zoom.desktop",
      inspect_application: { bundle_id: "us.zoom.Zoom", display_name: "Zoom", bundle_path: "/opt/zoom" },
    });
    await sources(page).getByRole("button", { name: "Add app" }).click();
    await chooser(page).getByRole("option", { name: "Firefox" }).waitFor();
    expect(await chooser(page).getByRole("option", { name: "Zoom" }).count()).toBe(0);
    await chooser(page).getByRole("button", { name: "Choose a desktop entry file…" }).click();
    await sources(page).getByText("This app has already been added.").waitFor();
    expect(await harness.calls(page, "save_recording_sources")).toEqual([]);
    expect(await page.getByRole("switch").count()).toBeGreaterThan(1);
    await page.close();
  });

  test("a list saved elsewhere while the page is open is shown, not marked as not applied", async () => {
    const page = await open({ recorder_control: running(3) });
    await sources(page).getByText("Applied", { exact: true }).waitFor();
    // Another window removes Zoom: the file's revision moves on, and the recorder applies it.
    await harness.setReply(page, "recording_sources", { revision: 4, sources: [mic] });
    await harness.setReply(page, "recorder_control", { status: { state: "active", sources: [], configuration: { applied_revision: 4, saved_revision: 4, error: null } } });
    await expect.poll(async () => page.getByRole("switch", { name: "Zoom" }).count(), { timeout: harness.patience }).toBe(0);
    await sources(page).getByText("Applied", { exact: true }).waitFor();
    expect(await sources(page).getByText("Saved · Not applied").count()).toBe(0);
    await page.close();
  });

  test("a stale revision fails the save and keeps the change unsaved", async () => {
    const page = await open({ save_recording_sources: { error: "recording sources changed elsewhere (revision 9)" } });
    await page.getByRole("button", { name: "Remove Zoom" }).click();
    await sources(page).getByText("recording sources changed elsewhere (revision 9)").waitFor();
    await sources(page).getByText("Unsaved changes", { exact: true }).waitFor();
    await sources(page).getByRole("button", { name: "Retry saving" }).waitFor();
    expect(await page.getByRole("switch", { name: "Zoom" }).count()).toBe(0);
    await page.close();
  });

  test("a microphone without permission shows the notice; opening its settings can fail", async () => {
    const page = await open({
      recorder_control: running(3, [{ source: { source: "microphone" }, state: { kind: "permission_required", detail: "denied" } }]),
      open_microphone_settings: { error: "System Settings did not open" },
    });
    await sources(page).getByText("Recording permission required").waitFor();
    await page.getByText("Microphone access is not authorized.").waitFor();
    await page.getByRole("button", { name: "Open microphone settings" }).click();
    await sources(page).getByText("Could not open microphone settings").waitFor();
    await page.close();
  });

  test("the dialog opened for a source focuses its switch", async () => {
    const page = await open({}, "lang=en&focus=application:us.zoom.Zoom");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Zoom");
    await page.close();
  });
});

describe("recording at login", () => {
  test("not found: the badge, the note, and switching on registers", async () => {
    const page = await open({ login_start_state: { status: "not_found", can_enable: true, startup_error: "launch agent exited with 78" }, save_login_start: "requires_approval" });
    const login = section(page, "Recording at login");
    await login.getByText("Not registered", { exact: true }).waitFor();
    await login.getByText("Registration not found. Turn on login recording to register.", { exact: false }).waitFor();
    await login.getByText("Previous automatic start: launch agent exited with 78").waitFor();
    await login.getByRole("switch").click({ force: true });
    await harness.setReply(page, "login_start_state", { status: "requires_approval", can_enable: true, startup_error: null });
    await login.getByText("Allow Zozovezor in your autostart settings.").waitFor();
    expect((await harness.calls(page, "save_login_start"))[0].args).toEqual({ enabled: true, nextLoginOnly: false });
    await login.getByRole("button", { name: "Open autostart settings" }).waitFor();
    await page.close();
  });

  test("when this app cannot register, an existing registration can only be turned off", async () => {
    const page = await open({ login_start_state: { status: "not_registered", can_enable: false, startup_error: null } });
    const login = section(page, "Recording at login");
    await login.getByText("You can disable existing login start.", { exact: false }).waitFor();
    expect(await login.getByRole("switch").isDisabled()).toBe(true);
    await page.close();
  });
});

describe("audio compression and continuous transcription", () => {
  test("compression saved but not restored warns and offers the restore", async () => {
    const page = await open({ apply_audio_compression: { saved: true, restored: false, error: null, restore_error: "recorder is still stopping" } });
    const compression = section(page, "Audio compression");
    await compression.getByRole("switch").click({ force: true });
    await compression.getByText("Audio storage saved, but recording could not be restored.").first().waitFor();
    await compression.getByText("recorder is still stopping").waitFor();
    await compression.getByRole("button", { name: "Restore recording state" }).waitFor();
    expect(await compression.getByRole("switch").isDisabled()).toBe(true);
    expect(await compression.getByRole("switch").isChecked()).toBe(true);
    await page.close();
  });

  test("a failed draft switch tells the current setting", async () => {
    const page = await open({ "local_drafts:disable": { error: "draft worker busy" } });
    const drafts = section(page, "Continuous transcription");
    await drafts.getByText("Drafts running").waitFor();
    await drafts.getByText("Pending intervals: 2", { exact: false }).waitFor();
    await drafts.getByRole("switch").click({ force: true });
    await drafts.getByText("Could not save the continuous transcription setting.").waitFor();
    await drafts.getByText("The setting is currently On. Use the switch to try again.").waitFor();
    await page.close();
  });
});

describe("local drafts dialog", () => {
  const item = (id: number, status: string, segments: Array<[number, number, string]>, extra: Record<string, unknown> = {}) => ({
    id,
    source: "application:us.zoom.Zoom",
    source_name: null,
    start_ms: T0 + id * 60_000,
    end_ms: T0 + id * 60_000 + 30_000,
    status,
    error: null,
    audio_available: true,
    audio_start_ms: T0 + id * 60_000,
    segments: segments.map(([start, end, text]) => ({ start_ms: T0 + id * 60_000 + start, end_ms: T0 + id * 60_000 + end, text })),
    ...extra,
  });

  test("review drafts: paragraphs, statuses, retry and playback failure", async () => {
    const page = await open({
      "local_drafts:list": {
        items: [
          item(2, "failed", [], { error: "recognizer crashed", audio_available: false }),
          item(1, "ready", [
            [0, 1000, "こんにちは。"],
            [1200, 2000, "今日は"],
            [2500, 3500, "よろしく"],
          ]),
        ],
        truncated: true,
      },
      "local_drafts:retry": { error: "draft store locked" },
      local_draft_audio: { error: "audio expired" },
    });
    await page.getByRole("button", { name: "Review drafts" }).click();
    const dialog = page.getByRole("dialog", { name: "Local drafts" });
    await dialog.waitFor();
    await dialog.locator("article").first().waitFor();
    // Sorted by start; the sentence end splits the paragraphs, the rest joins without a separator.
    expect(await dialog.locator("article").evaluateAll((all) => all.map((a) => a.getAttribute("data-draft-id")))).toEqual(["1", "2"]);
    expect(await dialog.locator("article").first().locator(".local-draft-paragraph span").allTextContents()).toEqual(["こんにちは。", "今日はよろしく"]);
    await dialog.getByText("Some older intervals are omitted because there are too many drafts.").waitFor();
    await dialog.getByText("Draft recognition failed").waitFor();
    await dialog.getByText("recognizer crashed").waitFor();
    await dialog.getByText("Original audio missing or expired").waitFor();
    await harness.screenshot(page, "recording-drafts-dialog");

    await dialog.locator("article").first().getByRole("button", { name: "Play original audio" }).click();
    await dialog.getByText("Could not play the recording. The draft is still available.").waitFor();
    await dialog.getByRole("button", { name: "Retry draft" }).click();
    await dialog.getByText("Could not restart draft transcription.").waitFor();
    expect((await harness.calls(page, "local_drafts:retry"))[0].args).toEqual({ action: "retry", id: 2 });

    await dialog.getByRole("button", { name: "Recording & storage settings" }).click();
    await page.getByRole("heading", { name: "Recording source settings" }).waitFor();
    expect(await page.getByTestId("log").textContent()).toBe("openDrafts,draftsSettings");
    await page.close();
  });
});

describe("connections the app does not manage", () => {
  test("the recorder's own limits replace the retention editor", async () => {
    const page = await open({ recorder_control: running(3, [], { max_bytes: 2 * 1024 ** 3, retention_hours: 48 }) }, "lang=en&unmanaged=1");
    const storage = section(page, "Recording storage");
    await storage.getByText("2.0 GiB").waitFor();
    await storage.getByText("48 hours").waitFor();
    expect(await page.getByRole("button", { name: "Apply recording retention" }).count()).toBe(0);
    expect(await page.getByRole("heading", { name: "Audio compression" }).count()).toBe(0);
    await page.close();
  });
});
