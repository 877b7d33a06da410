import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { calls, emit, openWithFake, passingGates, patience, release, screenshot, waitForCalls, type Replies } from "./harness";
import { browserSession } from "./session";

const pages: Page[] = [];

const session = browserSession();

// Ticks the consent box from the keyboard: its label carries the document links.
async function tickConsent(page: Page): Promise<void> {
  await page.getByRole("checkbox", { name: /に同意し/ }).focus();
  await page.keyboard.press("Space");
}

async function open(replies: Replies, path = ""): Promise<Page> {
  const page = await openWithFake(session.browser, session.url + path, replies);
  pages.push(page);
  return page;
}

describe("main window start-up", () => {
  test("nothing of the workspace starts while the terms state loads", async () => {
    const page = await open({ ...passingGates, service_terms_acceptance: { hold: true } });
    await waitForCalls(page, "service_terms_acceptance");
    // The terms are asked for as the page starts; the busy page shows once the interface has loaded.
    await expect.poll(() => page.locator("main[aria-busy=true]").count(), { timeout: patience }).toBe(1);
    expect(await calls(page, "initial_setup_state")).toEqual([]);
    expect(await calls(page, "agent_skill")).toEqual([]);

    await release(page, "service_terms_acceptance", { version: "2026-11-20" });
    await page.locator("main.workspace").waitFor();
    const skills = await calls(page, "agent_skill");
    expect(skills.map((call) => call.args)).toEqual([
      { client: "claude", action: "auto_update" },
      { client: "codex", action: "auto_update" },
    ]);
    await page.close();
  });

  test("the saved display language applies before the first page shows", async () => {
    const page = await open({
      ...passingGates,
      service_terms_acceptance: null,
      language_settings: { display_language: "en", transcription_language: "ja" },
    });
    await page.getByRole("heading", { name: "Welcome to Zozovezor" }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    await screenshot(page, "gates-welcome-en");
    await page.close();
  });

  test("someone who does not read Japanese switches the welcome page to English before agreeing", async () => {
    const page = await open({ ...passingGates, service_terms_acceptance: null, save_language_settings: null });
    await page.getByRole("heading", { name: "Zozovezorへようこそ" }).waitFor();
    await page.getByRole("button", { name: /^表示言語 \/ Language/ }).click();
    await page.getByRole("option", { name: "English" }).click();
    await page.getByRole("heading", { name: "Welcome to Zozovezor" }).waitFor();
    await page.getByRole("button", { name: "Agree and continue" }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    const [saved] = await calls(page, "save_language_settings");
    expect(saved.args).toMatchObject({ section: "display", settings: { display_language: "en", transcription_language: "ja" } });
    await screenshot(page, "gates-welcome-switched-en");
    await page.close();
  });

  test("a failed load offers Retry, which loads again", async () => {
    const page = await open({
      ...passingGates,
      service_terms_acceptance: { sequence: [{ error: "io failure" }, { version: "2026-11-20" }] },
    });
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toContain("利用規約の同意記録を読み込めませんでした。");
    await screenshot(page, "gates-terms-error-ja");
    await page.getByRole("button", { name: "再試行" }).click();
    await page.locator("main.workspace").waitFor();
    expect(await calls(page, "service_terms_acceptance")).toHaveLength(2);
    await page.close();
  });

  test("an older edition asks again; agreeing saves the current edition and opens setup", async () => {
    const page = await open({
      ...passingGates,
      service_terms_acceptance: { version: "2026-11-09" },
      accept_service_terms: { sequence: [{ error: "disk full" }, { version: "2026-11-20" }] },
      initial_setup_state: { next: 3, complete: false },
    });
    await page.getByRole("heading", { name: "利用規約が更新されました" }).waitFor();
    const agree = page.getByRole("button", { name: "同意して続ける" });
    expect(await agree.isDisabled()).toBe(true);
    await tickConsent(page);
    await agree.click();
    await page.getByText("同意を保存できませんでした。").waitFor();
    // The choice is kept: a second press needs no new tick.
    await agree.click();
    await page.getByRole("heading", { name: "初期設定" }).waitFor();
    expect((await calls(page, "accept_service_terms")).map((call) => call.args)).toEqual([
      { version: "2026-11-20" },
      { version: "2026-11-20" },
    ]);
    await page.close();
  });

  test("the first start asks the diagnostics choice and sends it with the agreement", async () => {
    const page = await open({
      ...passingGates,
      service_terms_acceptance: null,
      initial_diagnostic_choice: true,
      accept_service_terms: { version: "2026-11-20" },
    });
    await page.getByRole("heading", { name: "Zozovezorへようこそ" }).waitFor();
    await page.getByText("診断情報を送信する").click();
    await tickConsent(page);
    await page.getByRole("button", { name: "同意して続ける" }).click();
    await page.locator("main.workspace").waitFor();
    expect((await calls(page, "accept_service_terms"))[0].args).toEqual({ version: "2026-11-20", diagnostics: false });
    await page.close();
  });

  test("a reply for another edition is not taken as agreement", async () => {
    const page = await open({
      ...passingGates,
      service_terms_acceptance: null,
      accept_service_terms: { version: "2026-11-09" },
    });
    await tickConsent(page);
    await page.getByRole("button", { name: "同意して続ける" }).click();
    await page.getByText("同意を保存できませんでした。").waitFor();
    expect(await page.locator("main.workspace").count()).toBe(0);
    await page.close();
  });

  test("a setup check failure shows its text and checks again", async () => {
    const page = await open({
      ...passingGates,
      initial_setup_state: { sequence: [{ error: "Invalid CLI response: eof" }, { complete: true }] },
    });
    await page.getByRole("alert").getByText("Invalid CLI response: eof").waitFor();
    await page.getByRole("button", { name: "再確認" }).click();
    await page.locator("main.workspace").waitFor();
    await page.close();
  });
});

describe("About window", () => {
  test("shows only the About view and follows the display language", async () => {
    const page = await open({ app_info: { display_language: "en" } }, "index.html?about=1");
    await page.locator("main.about").waitFor();
    await page.waitForFunction(() => document.documentElement.lang === "en");
    await waitForCalls(page, "plugin:event|listen");
    await emit(page, "display-language-changed", "ja");
    await page.waitForFunction(() => document.documentElement.lang === "ja");
    const commands = (await calls(page)).map((call) => call.command);
    expect(commands).not.toContain("service_terms_acceptance");
    expect(commands).not.toContain("initial_setup_state");
    await page.close();
  });
});

describe("service documents", () => {
  test("the consent links open the viewer, which follows links between documents and sends other links out", async () => {
    const page = await open({
      ...passingGates,
      service_terms_acceptance: null,
      initial_diagnostic_choice: true,
      language_settings: { display_language: "en", transcription_language: "ja" },
      open_service_link: { sequence: [{ error: "no handler" }, null] },
    });
    await page.getByRole("heading", { name: "Welcome to Zozovezor" }).waitFor();
    expect(await page.getByRole("list").first().locator("li").allInnerTexts()).toHaveLength(3);
    await screenshot(page, "gates-consent-en");
    await page.getByRole("link", { name: "Terms of Service (Japanese)" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Terms of Service (Japanese)" }).waitFor();
    expect(await dialog.locator("article").getAttribute("lang")).toBe("ja");
    expect(await dialog.getByRole("link", { name: "プライバシーポリシー" }).getAttribute("href")).toBe("/legal/2026-11-20/privacy/");
    await screenshot(page, "gates-document-en");
    await dialog.getByRole("link", { name: "プライバシーポリシー" }).click();
    await dialog.getByRole("heading", { name: "Privacy Policy (Japanese)" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    // The viewer's link did not tick the box.
    expect(await page.getByRole("checkbox", { name: /I agree/ }).isChecked()).toBe(false);

    const contact = page.getByRole("link", { name: "Contact us" });
    await contact.click();
    await page.getByRole("alert").filter({ hasText: "Could not open the link. Try again." }).waitFor();
    expect((await calls(page, "open_service_link"))[0].args.url).toMatch(/^mailto:/);
    await page.close();
  });

  test("the Japanese consent page", async () => {
    const page = await open({ ...passingGates, service_terms_acceptance: null, initial_diagnostic_choice: true });
    await page.getByRole("heading", { name: "Zozovezorへようこそ" }).waitFor();
    await page.getByRole("heading", { name: "利用を始める前に" }).waitFor();
    await screenshot(page, "gates-consent-ja");
    await page.close();
  });
});
