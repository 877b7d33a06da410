import { expect, test } from "vitest";
import { openWithFake, passingGates, patience } from "./harness";
import { browserSession } from "./session";

const session = browserSession();

test("the built interface loads against the fake facade", async () => {
  const page = await openWithFake(session.browser, session.url, passingGates);
  // The gates answer first ("checking the initial setup"); the interface follows once they have passed.
  await page.locator("main", { hasText: "Zozovezor" }).waitFor({ timeout: patience });
  await expect(page.locator("main").textContent()).resolves.toContain("Zozovezor");
  await page.close();
});

