import { expect, test } from "vitest";
import { openWithFake, passingGates } from "./harness";
import { browserSession } from "./session";

const session = browserSession();

test("the built interface loads against the fake facade", async () => {
  const page = await openWithFake(session.browser, session.url, passingGates);
  await expect(page.locator("main").textContent()).resolves.toContain("Zozovezor");
  await page.close();
});

