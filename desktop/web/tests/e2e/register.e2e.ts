// Registering voices and terms from a finished conversation in the real workspace with a fake facade:
// the reader's register-voice dialog and inline panel, the term registration whose lost save is
// confirmed by the same request id, and the glossary editor.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { calls, installFake, passingGates, screenshot, waitForCalls, wav, patience, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries, now } from "./fixtures/library";
import { account, calendar } from "./fixtures/status";
import { conversation } from "./reader/conversation";

const session = browserSession();
const list = entries("en", 6);
const tone = wav(1, 8000, (i) => Math.sin(i / 6) * 9000 * Math.abs(Math.sin(i / 700)));
const runStart = now - 3_600_000;

// run-01: a cloud transcript in which utterances 1 and 4 are an unknown voice on the microphone.
function detail() {
  const base = conversation("run-01", 12, "en", runStart);
  base.segments = base.segments.map((s, i) =>
    i === 1 || i === 4
      ? { ...s, source: "microphone", speaker_id: "UNKNOWN_1", speaker_display_name: "", speaker_assignment: undefined, diarization: { speaker_scope: "scope-a", single_turn: false }, end_ms: s.start_ms + 7000 }
      : s,
  );
  return {
    ...base,
    audio_files: [],
    processing: { transcription_provider: "cloud", processing_mode: "cloud", cloud_asr_mode: "quality" },
    relabel_sources: ["microphone"],
    source_settings: [],
    summary_export_pending: false,
  };
}
const shown = detail();
const candidateAt = (i: number) => ({
  source: "microphone",
  unknown_speaker: "UNKNOWN_1",
  sample_start_in_run_ms: shown.segments[i].start_ms - runStart,
  sample_duration_ms: 6000,
  adjustable_start_in_run_ms: shown.segments[i].start_ms - runStart,
  adjustable_end_in_run_ms: shown.segments[i].end_ms - runStart,
  preview_path: `/cache/candidates/mic-${i}.wav`,
  text: shown.segments[i].text,
  capture_index: 0,
});
const glossaries = [
  { id: "g-product", name: "Product names", terms: ["Zozovezor", "Viduza"] },
  { id: "g-team", name: "Team", terms: ["Misaki Sato"] },
];

async function open(replies: Replies = {}): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1280, height: 860 } }, { fixedTime: now });
  page.setDefaultTimeout(patience);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  const table: Replies = {
    ...passingGates,
    language_settings: { display_language: "en", transcription_language: "en" },
    current_deep_link: null,
    current_jobs: [],
    list_transcripts: list,
    transcript_detail: { byId: { "run-01": shown } },
    list_speakers: [{ id: "sp-sato", display_name: "Misaki Sato" }],
    recorder_control: { status: { state: "active", sources: [], configuration: { error: null } } },
    recorder_running: true,
    reconcile_recorder: null,
    account_status: account("signed_in"),
    calendar_status: calendar(),
    operation_readiness: { state: "ready", route: { audio: "cloud", text: "cloud" } },
    desktop_settings: { processing_mode: "cloud" },
    speaker_candidates: { entries: [candidateAt(1), candidateAt(4)] },
    voice_registrations: [],
    preview_voice_candidate: tone,
    voice_candidate_waveform: { start_in_run_ms: 0, end_in_run_ms: 7000, peaks: Array.from({ length: 100 }, (_, i) => Math.abs(Math.sin(i / 7))) },
    register_voice_candidate: { speaker_id: "narrator" },
    speaker_people: { entries: [] },
    local_model_status: { identification: { state: "ready" } },
    update_media_controls: null,
    registered_relabel_plan: { target: { candidates: { mode: "all" }, speaker_name: "Narrator", audio_duration_ms: 60_000 }, method: "saved_features", processing: "local" },
    list_glossaries: glossaries,
    event_glossaries: [],
    ...replies,
  };
  await page.addInitScript(installFake, table);
  await page.goto(session.url);
  await page.locator('[data-run="run-01"]').click();
  await page.getByRole("heading", { level: 1, name: shown.entry.title }).waitFor();
  return page;
}

const dialog = (page: Page, name: string) => page.getByRole("dialog", { name });

describe("register voice from the reader", () => {
  test("a chosen voice opens the inline panel under its utterance and comes back registered, ready to redo identification", async () => {
    const page = await open();
    await page.locator(".reader-header").getByRole("button", { name: "Register voice" }).click();
    const voice = dialog(page, "Register voice");
    await voice.getByRole("button", { name: /^Select the voice at/ }).first().waitFor();
    // Both samples of the unknown speaker are offered.
    expect(await voice.getByRole("button", { name: /^Select the voice at/ }).count()).toBe(2);
    await screenshot(page, "register-voice-dialog");
    await voice.getByRole("button", { name: /^Select the voice at/ }).first().click();
    await voice.waitFor({ state: "detached" });

    const panel = page.getByRole("region", { name: "Register voices for next time" });
    await panel.getByRole("heading", { name: "Register voice for next time" }).waitFor();
    await panel.getByRole("button", { name: "Play voice sample" }).first().waitFor();
    // The panel sits right under the utterance it registers.
    const above = await panel.evaluate((el) => el.closest("[data-voice-panel]")?.previousElementSibling?.textContent ?? "");
    expect(above).toContain(shown.segments[1].text);
    expect((await calls(page, "preview_voice_candidate"))[0].args).toEqual({
      origin: { run_id: "run-01", source: "microphone", sample_start_in_run_ms: candidateAt(1).sample_start_in_run_ms, sample_duration_ms: 6000 },
      anchor: { capture_index: 0, default_start_in_run_ms: candidateAt(1).sample_start_in_run_ms },
    });
    await panel.getByRole("button", { name: "Try another utterance" }).waitFor();
    await panel.getByRole("textbox", { name: "Display name" }).fill("Narrator");
    await screenshot(page, "register-voice-reader");
    await panel.getByRole("button", { name: "Register voice" }).click();

    // The dialog returns with the registered voice and offers to redo identification with it.
    await voice.getByText("Registered the voice of Narrator.").waitFor();
    expect((await calls(page, "register_voice_candidate"))[0].args).toMatchObject({ request: { display_name: "Narrator" } });
    await voice.getByRole("button", { name: "Redo speaker identification for this conversation" }).click();
    await dialog(page, "Redo speaker identification for this conversation").getByText("Match all registered speakers, including Narrator.").waitFor();
    expect((await calls(page, "registered_relabel_plan"))[0].args).toEqual({ runId: "run-01", target: { source: "microphone", speaker_id: "narrator" } });
    await page.close();
  });

  test("Shift+Cmd+I opens the dialog; without unused samples it says so", async () => {
    const page = await open({ voice_registrations: [{ origin: { run_id: "run-01", source: "microphone", sample_start_in_run_ms: candidateAt(1).sample_start_in_run_ms, sample_duration_ms: 6000 }, speaker_id: "narrator", available: true }], speaker_candidates: { entries: [candidateAt(1)] } });
    await page.locator(".reader-text").focus();
    await page.keyboard.press("Control+Shift+KeyI");
    await dialog(page, "Register voice").getByText("No additional voice samples are available. Your registered voices are saved.").waitFor();
    await page.close();
  });
});

describe("register term", () => {
  const saved = { id: "g-new", name: "Weekly sync", terms: ["Zozovezor"] };

  test("a save whose reply was lost is confirmed by resending the same request id, so the term is added once", async () => {
    const page = await open({
      add_glossary_term: { sequence: [{ error: "connection reset" }, saved] },
      glossary_addition_result: { sequence: [{ error: "engine unreachable" }] },
    });
    await page.locator(".reader-header").getByRole("button", { name: "Register term" }).click();
    const term = dialog(page, "Register term");
    const field = term.getByRole("textbox", { name: "Term to register" });
    await field.waitFor();

    // Refused before anything is sent.
    await field.fill("Zozo<vezor>");
    await term.getByRole("button", { name: "Register this term" }).click();
    await term.getByText("A term cannot contain angle brackets or line breaks.").waitFor();
    expect(await calls(page, "add_glossary_term")).toEqual([]);

    await field.fill("Zozovezor");
    // New glossary named after the calendar event, linked to it.
    expect(await term.getByRole("textbox", { name: "Glossary name" }).inputValue()).toBe("Weekly sync");
    await term.getByRole("button", { name: "Register this term" }).click();
    await term.getByText("The save could not be confirmed. Your input is kept. Retry checks the same save without adding it twice.").waitFor();
    expect(await field.getAttribute("readonly")).not.toBeNull();
    await screenshot(page, "register-term-unconfirmed");

    await term.getByRole("button", { name: "Confirm save result" }).click();
    await term.getByRole("heading", { name: "Term registered" }).waitFor();
    await term.getByText("Saved to Weekly sync").waitFor();
    const adds = (await calls(page, "add_glossary_term")).map((call) => call.args);
    expect(adds).toHaveLength(2);
    expect(adds[1]).toEqual(adds[0]);
    expect(adds[0]).toMatchObject({ id: null, name: "Weekly sync", term: "Zozovezor", eventKey: "evt-1", eventTitle: "Weekly sync" });
    expect((await calls(page, "glossary_addition_result"))[0].args).toEqual({ requestId: adds[0].requestId });
    await term.getByText("This glossary is already linked to the event. Review its terms on the next start screen.").waitFor();
    await screenshot(page, "register-term-saved");
    await page.close();
  });

  test("two glossaries linked to the event need a choice; suggestions are reviewed in context", async () => {
    const page = await open({
      event_glossaries: glossaries,
      term_suggestions: { candidates: [{ original: "release retrospective", suggestion: "Release Retro" }] },
      add_glossary_term: { ...glossaries[1], terms: ["Misaki Sato", "Release Retro"] },
    });
    await page.locator(".reader-header").getByRole("button", { name: "Register term" }).click();
    const term = dialog(page, "Register term");
    await term.getByRole("textbox", { name: "Term to register" }).fill("Viduza");
    await term.getByRole("button", { name: "Register this term" }).click();
    await term.getByText("Choose a glossary for this term. Multiple glossaries are linked to this event.").waitFor();
    expect(await calls(page, "add_glossary_term")).toEqual([]);

    await term.getByRole("button", { name: "Find term suggestions" }).click();
    await term.getByRole("button", { name: "Review release retrospective" }).click();
    expect(await term.getByRole("textbox", { name: "Correct term" }).inputValue()).toBe("Release Retro");
    await term.locator(".term-context mark").getByText("release retrospective").waitFor();
    expect((await calls(page, "term_suggestions"))[0].args).toMatchObject({ input: { transcript: shown.segments.map((s) => s.text).join("\n") } });
    await term.getByRole("combobox", { name: "Save to glossary" }).selectOption("g-team");
    await screenshot(page, "register-term-review");
    await term.getByRole("button", { name: "Register this term" }).click();
    await term.getByRole("heading", { name: "Term registered" }).waitFor();
    expect((await calls(page, "add_glossary_term"))[0].args).toMatchObject({ id: "g-team", term: "Release Retro", eventKey: null });
    await term.getByRole("button", { name: "Register another term" }).click();
    await term.getByText("All suggested terms have been reviewed.").waitFor();
    await page.close();
  });
});

describe("glossary editor", () => {
  test("loads a glossary, edits chips, takes pasted lines and saves the de-duplicated terms", async () => {
    const page = await open({ save_glossary: { ...glossaries[0], terms: [] } });
    await page.locator(".reader-header").getByRole("button", { name: "Register term" }).click();
    await dialog(page, "Register term").getByRole("button", { name: "Manage glossary terms…" }).click();
    const editor = dialog(page, "Terms used in this meeting");
    await editor.getByRole("combobox", { name: "Save to glossary" }).selectOption("g-product");
    expect(await editor.getByRole("textbox", { name: "Glossary name" }).inputValue()).toBe("Product names");
    const input = editor.getByRole("textbox", { name: "Enter a term…" });
    await input.fill("  Whisper  ");
    await input.press("Enter");
    await editor.getByText("Glossary contains 3 terms").waitFor({ state: "attached" });
    await input.evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text", "Kubernetes\n\tViduza\r\nPostgreSQL");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await editor.getByRole("button", { name: "Remove term Zozovezor" }).click();
    await editor.getByText("Removed term Zozovezor").waitFor({ state: "attached" });
    // Backspace in the empty input reaches the last chip; editing it moves it back into the input.
    await input.press("Backspace");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Edit term PostgreSQL");
    await page.keyboard.press("Enter");
    expect(await input.inputValue()).toBe("PostgreSQL");
    await screenshot(page, "glossary-editor");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.waitFor({ state: "detached" });
    expect((await calls(page, "save_glossary"))[0].args).toEqual({ id: "g-product", name: "Product names", terms: ["Viduza", "Whisper", "Kubernetes", "PostgreSQL"] });
    // Saving reloads the glossaries of the term registration.
    await waitForCalls(page, "list_glossaries", 3);
    await page.close();
  });

  test("a blank name is refused and a failed save keeps the dialog open with its text", async () => {
    const page = await open({ save_glossary: { error: "glossary name already used" } });
    await page.locator(".reader-header").getByRole("button", { name: "Register term" }).click();
    await dialog(page, "Register term").getByRole("button", { name: "Manage glossary terms…" }).click();
    const editor = dialog(page, "Terms used in this meeting");
    await editor.getByRole("textbox", { name: "Enter a term…" }).fill("Zozovezor");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.getByText("Enter a glossary name").waitFor();
    expect(await calls(page, "save_glossary")).toEqual([]);
    await editor.getByRole("textbox", { name: "Glossary name" }).fill("Team");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.getByText("glossary name already used").waitFor();
    expect((await calls(page, "save_glossary"))[0].args).toEqual({ id: null, name: "Team", terms: ["Zozovezor"] });
    await page.close();
  });
});
