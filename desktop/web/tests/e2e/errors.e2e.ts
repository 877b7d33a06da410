import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { calls, emit, openWithFake, passingGates, release, screenshot, waitForCalls, type Replies } from "./harness";
import { browserSession } from "./session";

const session = browserSession();

// Throws from a timer, so the error is uncaught, and resolves once the window's listeners have seen it.
async function throwUncaught(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((done) => {
        window.addEventListener("error", () => done(), { once: true });
        function failingStep(): never {
          throw new Error("secret transcript text /home/user/private.wav");
        }
        setTimeout(function scheduledTask() {
          failingStep();
        });
      }),
  );
}

async function started(replies: Replies): Promise<Page> {
  const page = await openWithFake(session.browser, session.url, { ...passingGates, report_diagnostic: null, ...replies });
  await page.locator("main.workspace").waitFor();
  return page;
}

describe("interface error reporting", () => {
  test("an uncaught error sends function names and lines with the consent generation, nothing else", async () => {
    const page = await started({ diagnostic_consent: 7 });
    await waitForCalls(page, "diagnostic_consent");
    await throwUncaught(page);
    await waitForCalls(page, "report_diagnostic");
    const [report] = await calls(page, "report_diagnostic");
    expect(report.args.code).toBe("ui_exception");
    expect(report.args.generation).toBe(7);
    const frames = report.args.frames as Array<{ function: string; lineno: number }>;
    // Outermost first: the timer callback calls the failing step.
    expect(frames.map((frame) => frame.function)).toEqual(["scheduledTask", "failingStep"]);
    expect(frames.every((frame) => Number.isInteger(frame.lineno))).toBe(true);
    const sent = JSON.stringify(report.args);
    expect(sent).not.toContain("secret");
    expect(sent).not.toContain("/home/user");
    await page.close();
  });

  test("without consent nothing is sent", async () => {
    const page = await started({ diagnostic_consent: null });
    await waitForCalls(page, "diagnostic_consent");
    await throwUncaught(page);
    expect(await calls(page, "report_diagnostic")).toEqual([]);
    await page.close();
  });

  test("a consent event that arrives while the current value is asked wins over the reply", async () => {
    const page = await started({ diagnostic_consent: { hold: true } });
    await waitForCalls(page, "diagnostic_consent");
    await emit(page, "diagnostics-consent-changed", 9);
    await release(page, "diagnostic_consent", 3);
    await page.evaluate(() => Promise.resolve());
    await throwUncaught(page);
    await waitForCalls(page, "report_diagnostic");
    expect((await calls(page, "report_diagnostic"))[0].args.generation).toBe(9);

    // A later withdrawal stops reports.
    await emit(page, "diagnostics-consent-changed", null);
    await throwUncaught(page);
    expect(await calls(page, "report_diagnostic")).toHaveLength(1);
    await page.close();
  });

  test("a rejection that is not an error object reports no frames", async () => {
    const page = await started({ diagnostic_consent: 2 });
    await waitForCalls(page, "diagnostic_consent");
    await page.evaluate(() => {
      void Promise.reject("plain text reason");
    });
    await waitForCalls(page, "report_diagnostic");
    expect((await calls(page, "report_diagnostic"))[0].args).toEqual({ code: "ui_rejection", frames: [], generation: 2 });
    await page.close();
  });

  test("a render failure replaces the interface with one alert and is reported", async () => {
    const page = await openWithFake(session.browser, session.url, {
      ...passingGates,
      diagnostic_consent: 4,
      report_diagnostic: null,
      service_terms_acceptance: { error: "io failure" },
    });
    await waitForCalls(page, "diagnostic_consent");
    await page.getByRole("button", { name: "再試行" }).waitFor();
    // Taking the error page out of the document fails once, in the middle of React's commit.
    await page.evaluate(() => {
      const removeChild = Node.prototype.removeChild;
      let armed = true;
      Node.prototype.removeChild = function <T extends Node>(this: Node, child: T): T {
        if (armed && child instanceof HTMLElement && child.classList.contains("gate-column")) {
          armed = false;
          throw new Error("cannot remove");
        }
        return removeChild.call(this, child) as T;
      };
    });
    await page.getByRole("button", { name: "再試行" }).click();
    await page.getByRole("alert").getByText("アプリでエラーが発生しました。再起動してください。").waitFor();
    await waitForCalls(page, "report_diagnostic");
    const reports = await calls(page, "report_diagnostic");
    expect(reports[0].args).toMatchObject({ code: "ui_exception", generation: 4 });
    expect(await page.getByRole("button").count()).toBe(0);
    await screenshot(page, "render-failure-ja");
    await page.close();
  });
});
