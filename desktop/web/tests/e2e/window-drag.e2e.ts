import { expect, test } from "vitest";
import { calls, installFake, passingGates, type Replies } from "./harness";
import { browserSession } from "./session";
import { entries } from "./fixtures/library";

const session = browserSession();

const drags = "plugin:window|start_dragging";
const toggles = "plugin:window|internal_toggle_maximize";

// The header strips move the window; their controls and the rest of the page keep their clicks.
test("presses on the drag regions ask the shell to move or maximise the window", async () => {
  const page = await session.browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(installFake, {
    ...passingGates,
    language_settings: { display_language: "en", transcription_language: "ja" },
    current_deep_link: null,
    current_jobs: [],
    list_transcripts: entries("en", 3),
  } satisfies Replies);
  await page.goto(session.url);
  const toolbar = page.locator(".workspace-toolbar.drag-region");
  await toolbar.waitFor();
  const count = async () => [(await calls(page, drags)).length, (await calls(page, toggles)).length];

  // An empty spot of the toolbar: one press drags, a double click then toggles.
  const box = (await toolbar.boundingBox())!;
  const emptyX = await page.evaluate(() => {
    const strip = document.querySelector(".workspace-toolbar")!.getBoundingClientRect();
    const taken = [...document.querySelectorAll(".workspace-toolbar *")].map((e) => e.getBoundingClientRect());
    for (let x = strip.right - 4; x > strip.left; x -= 4) {
      if (!taken.some((r) => r.width > 0 && x >= r.left && x <= r.right)) return x;
    }
    return null;
  });
  expect(emptyX).not.toBeNull();
  await page.mouse.click(emptyX!, box.y + box.height / 2);
  await expect.poll(count).toEqual([1, 0]);
  await page.mouse.dblclick(emptyX!, box.y + box.height / 2);
  await expect.poll(count).toEqual([2, 1]);

  // A control inside the strip, a secondary press and a press outside any strip ask for nothing.
  const control = toolbar.locator("button").first();
  await control.click({ trial: false }).catch(() => undefined);
  await page.mouse.click(emptyX!, box.y + box.height / 2, { button: "right" });
  await page.mouse.click(box.x + box.width / 2, box.y + box.height + 200);
  await page.keyboard.press("Escape");
  expect(await count()).toEqual([2, 1]);

  // The brand line is a strip too.
  const brand = page.locator(".brand-line.drag-region .brand-status-line").first();
  await brand.click();
  await expect.poll(count).toEqual([3, 1]);
  await page.close();
});
