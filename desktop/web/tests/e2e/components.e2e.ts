import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { calls, emit, openWithFake, release, screenshot, serveGallery, setReply, waitForCalls, type Replies } from "./harness";
import { browserSession } from "./session";

const session = browserSession(serveGallery);

function view(name: string, replies: Replies = {}, query = ""): Promise<Page> {
  return openWithFake(session.browser, `${session.url}?show=${name}${query}`, replies);
}

const log = (page: Page) => page.getByTestId("log").textContent();

test("Markdown shows raw HTML as text and runs none of it", async () => {
  const page = await view("markdown");
  const article = page.locator(".markdown");
  await article.waitFor();
  expect(await article.locator("img, script, b").count()).toBe(0);
  const text = await article.textContent();
  expect(text).toContain('<img src=x onerror="window.__injected = 1">');
  expect(text).toContain("<b>not bold</b>");
  expect(await article.locator("strong").textContent()).toBe("the budget");
  expect(await article.locator("a").getAttribute("href")).toBe("https://example.com/x");
  expect(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected)).toBeUndefined();
  await screenshot(page, "markdown-raw-html");
  await page.close();
});

describe("operation-readiness button", () => {
  const enabled = (page: Page) =>
    page.waitForFunction(() => document.querySelector<HTMLButtonElement>(".readiness .button")?.disabled === false);

  test("a failed check explains itself and Recheck access asks again", async () => {
    const page = await view("readiness", { operation_readiness: { error: "offline" } }, "&op=summary&lang=en");
    await page.getByText("Could not confirm processing access. Check your connection and try again.").waitFor();
    await page.getByText("The summary cannot be regenerated until access is restored.", { exact: false }).waitFor();
    expect(await page.getByRole("button", { name: "Run it" }).isDisabled()).toBe(true);
    await screenshot(page, "readiness-unavailable-en");
    await setReply(page, "operation_readiness", { state: "ready" });
    await page.getByRole("button", { name: "Recheck access" }).click();
    await enabled(page);
    const asked = (await calls(page, "operation_readiness")).map((call) => call.args);
    expect(new Set(asked.map((args) => JSON.stringify(args)))).toEqual(new Set([JSON.stringify({ operation: "summary", id: null })]));
    await page.close();
  });

  test("a press whose access turned to sign-in does not run the action", async () => {
    const page = await view("readiness", { operation_readiness: { state: "ready" } }, "&op=relabel&id=run-1&lang=en");
    await enabled(page);
    await setReply(page, "operation_readiness", { state: "login_required" });
    await page.getByRole("button", { name: "Run it" }).click();
    await page.getByText("Cloud processing requires sign-in.").waitFor();
    expect(await page.evaluate(() => window.__actions)).toEqual([]);
    expect(await page.getByRole("button", { name: "Run it" }).count()).toBe(0);
    expect((await calls(page, "operation_readiness")).at(-1)?.args).toEqual({ operation: "relabel", id: "run-1" });
    await page.close();
  });

  test("retry runs on the access it shows and names where it runs", async () => {
    const page = await view("readiness", { operation_readiness: { state: "ready", location: "local" } }, "&op=retry&id=run-2&lang=en");
    await page.getByText("Retry uses saved local processing settings.").waitFor();
    await enabled(page);
    const before = (await calls(page, "operation_readiness")).length;
    await page.getByRole("button", { name: "Run it" }).click();
    await page.waitForFunction(() => window.__actions.length === 1);
    // No second readiness check before a retry.
    expect(await calls(page, "operation_readiness")).toHaveLength(before);
    await page.close();
  });
});

describe("multi-select picker", () => {
  test("Emacs keys move, Enter and Space toggle, and chips remove", async () => {
    const page = await view("multi", {}, "&lang=en");
    const input = page.getByRole("combobox");
    await input.focus();
    await page.keyboard.press("Control+n"); // opens on the first item
    await page.keyboard.press("Control+n");
    await page.keyboard.press("Enter");
    expect(await log(page)).toBe("smith");
    await page.keyboard.press("Control+p");
    await page.keyboard.press("Space"); // empty query: Space toggles too
    expect(await log(page)).toBe("smith,tanaka");
    await page.getByText("2 selected").waitFor();
    await screenshot(page, "picker-multi-en");

    await page.keyboard.type("kat");
    expect(await page.getByRole("option").count()).toBe(1);
    await page.keyboard.press("Control+a"); // edits the text: Space types again
    await page.keyboard.press("Space");
    expect(await input.inputValue()).toBe(" kat");
    await page.keyboard.type("zzz");
    await page.getByText("No matching speakers").waitFor();
    await page.keyboard.press("Escape");
    expect(await page.getByRole("listbox").count()).toBe(0);

    await page.getByRole("button", { name: "Remove Anna Smith" }).click();
    expect(await log(page)).toBe("tanaka");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("combobox");
    await page.close();
  });

  test("unknown chosen ids read as unavailable; no items says so", async () => {
    const page = await view("multi", {}, "&lang=en&empty=1&value=ghost");
    await page.getByText("Unavailable: ghost").waitFor();
    await page.getByRole("combobox").focus();
    await page.keyboard.press("ArrowDown");
    await page.getByText("No registered speakers").waitFor();
    await page.getByRole("button", { name: "outside" }).focus();
    expect(await page.getByRole("listbox").count()).toBe(0);
    await page.close();
  });
});

test("single-select picker skips disabled items and tells a reselect from a change", async () => {
  const page = await view("single", {}, "&lang=en");
  const input = page.getByRole("combobox");
  expect(await input.inputValue()).toBe("Anna Smith (smith)");
  await input.click();
  await page.keyboard.press("Control+n"); // first enabled: smith (tanaka is disabled)
  expect(await page.locator("[role=option][data-active]").textContent()).toContain("Anna Smith");
  await page.keyboard.press("Enter");
  await page.keyboard.press("ArrowUp"); // wraps to the last enabled item
  await page.keyboard.press("Enter");
  expect(await log(page)).toBe("reselect,change:lee");
  expect(await input.inputValue()).toBe("Lee Min (lee)");
  await input.click();
  await page.keyboard.type("seoul");
  expect(await page.getByRole("option").allTextContents()).toEqual([expect.stringContaining("Lee Min")]);
  await page.keyboard.type("xx");
  await page.getByText("No matching results").waitFor();
  await page.keyboard.press("Escape");
  expect(await input.inputValue()).toBe("Lee Min (lee)");
  await page.close();
});

test("a snackbar replaces the others, hides after 4 s and pauses under the pointer", async () => {
  const page = await session.browser.newPage();
  await page.clock.install({ time: new Date("2026-12-14T09:00:00Z") });
  await page.goto(`${session.url}?show=snackbar`);
  // From here on, time moves only when the test says so.
  await page.clock.pauseAt(new Date("2026-12-14T09:00:10Z"));
  await page.getByRole("button", { name: "first" }).click();
  await page.clock.runFor(60);
  await page.getByText("Copied the link").waitFor();
  await screenshot(page, "snackbar");
  await page.getByRole("button", { name: "second" }).click();
  await page.clock.runFor(60);
  await page.getByText("Saved").waitFor();
  expect(await page.getByText("Copied the link").count()).toBe(0);

  await page.clock.runFor(2000);
  const box = (await page.locator(".snackbar").boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.clock.runFor(10_000);
  expect(await page.getByText("Saved").count()).toBe(1);
  await page.mouse.move(0, 0);
  await page.clock.runFor(1900);
  expect(await page.getByText("Saved").count()).toBe(1);
  await page.clock.runFor(200);
  await page.getByText("Saved").waitFor({ state: "detached" });
  await page.close();
});

describe("dialog shell", () => {
  test("while busy neither Escape nor the close button closes it", async () => {
    const page = await view("dialog", {}, "&busy=1&lang=en");
    await page.getByRole("dialog").waitFor();
    expect(await page.getByRole("button", { name: "Close Rename" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await page.getByRole("dialog").count()).toBe(1);
    await page.getByRole("button", { name: "toggle busy" }).click();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await page.getByTestId("closed").textContent()).toBe("1");
    await page.close();
  });

  test.each([
    ["0", 1],
    ["1", 0],
  ])("an outside click with dismissable=%s leaves %i dialogs", async (dismissable, left) => {
    const page = await view("dialog", {}, `&dismissable=${dismissable}`);
    await page.getByRole("dialog").waitFor();
    await page.mouse.click(5, 5);
    if (left === 0) await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await page.getByRole("dialog").count()).toBe(left);
    await page.close();
  });
});

test("Ctrl-digit picks targets 1 to 10 and is ignored while a list is open", async () => {
  const page = await view("digits");
  await page.locator("ul").waitFor();
  await page.keyboard.down("Control");
  expect(await page.locator(".digit-badge:not([data-hidden])").count()).toBe(10);
  await page.keyboard.press("2");
  await page.keyboard.press("0");
  await page.keyboard.up("Control");
  expect(await page.locator(".digit-badge[data-hidden]").count()).toBe(10);
  expect(await log(page)).toBe("2,10");
  await page.getByRole("button", { name: /Mode/ }).click();
  await page.getByRole("listbox").waitFor();
  await page.keyboard.press("Control+1");
  expect(await log(page)).toBe("2,10");
  await page.close();
});

test("application labels ask once per bundle id and fall back to the caller's name, then the bundle id", async () => {
  const page = await view("primitives", { application_presentation: { error: "not installed" } });
  await page.getByText("us.zoom.xos", { exact: true }).waitFor();
  await page.getByText("Zoom", { exact: true }).waitFor();
  expect(await calls(page, "application_presentation")).toEqual([{ command: "application_presentation", args: { bundleId: "us.zoom.xos" } }]);
  await screenshot(page, "primitives-ja");
  await page.close();
});

describe("deep-link subscription", () => {
  test("a link event that arrives while the current link is asked wins", async () => {
    const page = await view("deeplinks", { current_deep_link: { hold: true } });
    await waitForCalls(page, "current_deep_link");
    await emit(page, "transcript-deep-link", "zozovezor://transcripts/new");
    await release(page, "current_deep_link", "zozovezor://transcripts/old");
    await page.getByText("subscribed").waitFor();
    expect(await log(page)).toBe("zozovezor://transcripts/new,subscribed");
    const order = (await calls(page)).map((call) => call.command);
    expect(order.indexOf("plugin:event|listen")).toBeLessThan(order.indexOf("current_deep_link"));
    await page.close();
  });

  test("the pending link is handed over; a failure ends the subscription", async () => {
    const ok = await view("deeplinks", { current_deep_link: "zozovezor://transcripts/abc" });
    await ok.getByText("subscribed").waitFor();
    expect(await log(ok)).toBe("zozovezor://transcripts/abc,subscribed");
    await ok.close();

    const failing = await view("deeplinks", { current_deep_link: { error: "broken" } });
    await failing.getByText("failed:broken").waitFor();
    await waitForCalls(failing, "plugin:event|unlisten");
    await failing.close();
  });
});
