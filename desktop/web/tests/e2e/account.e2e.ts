// The account panel and the calendar connection view in Chromium against the fake facade, on the
// settings pages built from tests/e2e/account.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import * as harness from "./harness";
import type { Replies } from "./harness";
import type { CalendarStatus } from "../../src/native/wire/status";
import type { Passkey } from "../../src/native/wire/account";
import { browserSession } from "./session";

const session = browserSession(async () => harness.serveDist(await harness.buildPages("account-fixture", ["tests/e2e/account/index.html"])));

const user = { id: "u-1", email: "hanako@example.com" };
const signedIn = { state: "signed_in", user, environment: "prd", revocation_pending: false };
const signedOut = { state: "signed_out", user: null, environment: "prd", revocation_pending: false };
const expired = { state: "expired", user: null, environment: "prd", revocation_pending: false };

const accountReplies = (extra: Replies = {}): Replies => ({
  account_status: signedOut,
  account_development_status: { enabled: false },
  account_send_code: null,
  account_sign_in: signedIn,
  account_sign_out: signedOut,
  account_passkey_sign_in: signedIn,
  account_passkey_register: null,
  account_passkey_cancel: null,
  account_passkey_list: [],
  account_passkey_delete: null,
  account_development_sign_in: { ...signedIn, user: { id: "dev", email: "development@zozovezor.invalid" } },
  ...extra,
});

const calendars = [
  { id: "primary", name: "hanako@example.com" },
  { id: "team", name: "Team meetings" },
  { id: "holidays", name: "Holidays in Japan" },
];
// Calendar statuses carry an `error` field next to others, so the fake answers them as they are.
const calendar = (patch: Partial<CalendarStatus> = {}): CalendarStatus => ({
  connected: true,
  configured: true,
  calendars,
  selected: ["primary", "team"],
  error: null,
  recovery: null,
  last_sync_ms: Date.UTC(2026, 11, 14, 8, 30),
  ...patch,
});
const notConnected = calendar({ connected: false, calendars: [], selected: [], last_sync_ms: null });

const calendarReplies = (extra: Replies = {}): Replies => ({
  calendar_status: calendar(),
  calendar_connect: calendar(),
  calendar_configure: calendar(),
  calendar_sync: calendar(),
  calendar_disconnect: null,
  calendar_credential_access: false,
  ...extra,
});

async function open(pageId: "account" | "calendar", replies: Replies, query = "lang=en"): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 900, height: 760 } });
  page.setDefaultTimeout(harness.patience);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.addInitScript(harness.installFake, replies);
  await page.goto(`${session.url}tests/e2e/account/index.html?page=${pageId}&${query}`);
  return page;
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const codeField = (page: Page) => page.getByRole("textbox", { name: "Verification code" });

// Goes from signed out to the code step for `email`.
async function sendCode(page: Page, email = " hanako@example.com ") {
  await page.getByRole("textbox", { name: "Email address" }).fill(email);
  await button(page, "Continue with email").click();
  await codeField(page).waitFor();
}

describe("account panel", () => {
  test("e-mail code sign-in: the sixth digit signs in, then the account shows as signed in", async () => {
    const page = await open("account", accountReplies());
    await page.getByText("Signed out", { exact: true }).waitFor();
    await page.getByText("Sign in to use cloud processing. Saved recordings and transcripts stay on this computer.").waitFor();
    await harness.screenshot(page, "account-signed-out");
    await sendCode(page);
    expect((await harness.calls(page, "account_send_code")).map((c) => c.args)).toEqual([{ email: "hanako@example.com" }]);
    await page.getByText("Enter the code sent to hanako@example.com.").waitFor();
    expect(await codeField(page).evaluate((field) => field === document.activeElement)).toBe(true);
    const resend = page.getByRole("button", { name: /^Resend code \(in \d+s\)$/ });
    expect(await resend.isDisabled()).toBe(true);
    expect(Number((await resend.textContent())!.match(/\d+/)![0])).toBeGreaterThan(50);

    await codeField(page).pressSequentially("12345");
    await codeField(page).press("Enter");
    expect(await harness.calls(page, "account_sign_in")).toEqual([]);
    await codeField(page).press("6");
    await page.getByText("hanako@example.com", { exact: true }).waitFor();
    expect((await harness.calls(page, "account_sign_in")).map((c) => c.args)).toEqual([{ email: "hanako@example.com", code: "123456" }]);
    await page.getByText("Signed in", { exact: true }).waitFor();
    await page.getByText("Production environment").waitFor();
    expect(await codeField(page).count()).toBe(0);
    expect(await page.getByText("Terms and policies").count()).toBe(0);
    await button(page, "Sign out").waitFor();
    // The operation made the page busy and released it.
    expect(await page.getByTestId("busy").textContent()).toBe("1010");
    await harness.screenshot(page, "account-signed-in");
    await page.close();
  });

  test("the code field keeps at most six characters and a code with a letter never submits", async () => {
    const page = await open("account", accountReplies({ account_sign_in: { hold: true } }));
    await sendCode(page);
    await codeField(page).fill("12a456");
    await codeField(page).press("Enter");
    expect(await harness.calls(page, "account_sign_in")).toEqual([]);
    // A pasted seven-digit code is cut to six by the field and then submits.
    await codeField(page).fill("");
    await page.keyboard.insertText("9876543");
    expect(await codeField(page).inputValue()).toBe("987654");
    await harness.waitForCalls(page, "account_sign_in");
    expect((await harness.calls(page, "account_sign_in")).map((c) => c.args)).toEqual([{ email: "hanako@example.com", code: "987654" }]);
    await button(page, "Signing in…").waitFor();
    await page.close();
  });

  test("typing through an input method signs in only when composition ends", async () => {
    const page = await open("account", accountReplies());
    await sendCode(page);
    const cdp = await page.context().newCDPSession(page);
    await codeField(page).pressSequentially("12345");
    await cdp.send("Input.imeSetComposition", { text: "6", selectionStart: 1, selectionEnd: 1 });
    await page.waitForTimeout(300);
    expect(await harness.calls(page, "account_sign_in")).toEqual([]);
    await cdp.send("Input.insertText", { text: "6" });
    await harness.waitForCalls(page, "account_sign_in");
    expect((await harness.calls(page, "account_sign_in")).map((c) => c.args)).toEqual([{ email: "hanako@example.com", code: "123456" }]);
    await page.close();
  });

  test("each account error code shows its text; any other failure shows the default", async () => {
    const table: Array<[string, string]> = [
      ["auth_development_key_required", "Development sign-in is not set up on this computer yet."],
      ["auth_development_login_failed", "Development sign-in failed. Check the server, development key, and retry interval."],
      ["auth_access_denied", "This email address is not allowed in this environment."],
      ["auth_invalid_code", "The code is invalid or expired. Request a new code if needed."],
      ["auth_terms_recording_failed", "Could not record your agreement to the terms. Check your connection. If you need to sign in again, request a new verification code."],
      ["auth_rate_limited", "Too many attempts. Wait a minute and try again."],
      ["auth_keychain_error", "Could not access the keyring. Allow access and try again."],
      ["auth_sign_out_first", "Sign out of the existing session first."],
      ["auth_reauth_failed", "Verify with the account you are signed in to, or request a new code."],
      ["auth_passkey_cancelled", "Passkey operation cancelled. You can try again."],
      ["auth_passkey_timed_out", "Passkey operation timed out. Please try again."],
      ["auth_passkey_development_disabled", "Passkeys are unavailable for the development account."],
      ["auth_passkey_limit_reached", "Passkey limit reached. Remove an unused passkey."],
      ["auth_passkey_unsupported", "Passkeys are unavailable in this environment."],
      ["network unreachable: auth_invalid_code", "Could not confirm account status. Check your connection and try again."],
    ];
    const page = await open("account", accountReplies());
    await sendCode(page);
    const seen: string[] = [];
    for (const [index, [code]] of table.entries()) {
      await harness.setReply(page, "account_sign_in", { error: code });
      await codeField(page).fill("");
      await codeField(page).fill(`1000${String(index).padStart(2, "0")}`);
      await harness.waitForCalls(page, "account_sign_in", index + 1);
      await page.getByRole("alert").waitFor();
      seen.push((await page.getByRole("alert").locator(".notice-body").textContent()) ?? "");
    }
    expect(seen).toEqual(table.map(([, text]) => text));
    // A failure leaves the code step and focuses the code field again.
    expect(await codeField(page).evaluate((field) => field === document.activeElement)).toBe(true);
    await page.close();
  });

  test("change e-mail returns to step one; resend after the wait shows the snackbar", async () => {
    const page = await open("account", accountReplies(), "lang=ja");
    await page.getByRole("textbox", { name: "メールアドレス" }).fill("a@example.com");
    await button(page, "メールで続ける").click();
    await page.getByRole("button", { name: /^コードを再送信（あと\d+秒）$/ }).waitFor();
    await harness.screenshot(page, "account-code-step-ja");
    // The wait ends by the clock, as after the Mac sleeps past it; the next focus brings the link back.
    await page.evaluate(() => {
      const shift = 61_000;
      const real = Date.now.bind(Date);
      Date.now = () => real() + shift;
      window.dispatchEvent(new Event("focus"));
    });
    await button(page, "コードを再送信").click();
    await page.getByText("新しいコードを送信しました。").waitFor();
    expect((await harness.calls(page, "account_send_code")).map((c) => c.args)).toEqual([{ email: "a@example.com" }, { email: "a@example.com" }]);
    await button(page, "メールアドレスを変更").click();
    await page.getByRole("textbox", { name: "メールアドレス" }).waitFor();
    await page.close();
  });

  test("sign-out reports whether the server confirmed it", async () => {
    const page = await open("account", accountReplies({ account_status: signedIn, account_sign_out: { ...signedOut, revocation_pending: true } }));
    await button(page, "Sign out").click();
    await page.getByText("Removed from this computer. Server sign-out could not be confirmed; the session may remain until expiry.").waitFor();
    await page.getByText("Signed out", { exact: true }).waitFor();
    await page.getByRole("textbox", { name: "Email address" }).waitFor();
    await page.close();

    const second = await open("account", accountReplies({ account_status: signedIn }));
    await button(second, "Sign out").click();
    await second.getByText("Signed out of this computer.").waitFor();
    await second.close();
  });

  test("an expired session stays expired when a later read says signed out", async () => {
    const page = await open("account", accountReplies({ account_status: { sequence: [expired, signedOut] } }));
    await page.getByText("Sign in again", { exact: true }).waitFor();
    await page.getByText("Your session expired. Sign in again.").waitFor();
    await page.getByText("Cloud processing and account services are unavailable until you sign in again. Recording and saved transcripts remain available.").waitFor();
    await button(page, "Refresh account status").click();
    await harness.waitForCalls(page, "account_status", 2);
    await page.waitForFunction(() => !document.querySelector("button[aria-busy]"));
    expect(await page.getByText("Sign in again", { exact: true }).count()).toBe(1);
    expect(await page.getByText("Signed out", { exact: true }).count()).toBe(0);
    await page.close();
  });

  test("a failed status read after a good one keeps the account, marked unconfirmed, with sign-out offered", async () => {
    const page = await open("account", accountReplies({ account_status: { sequence: [signedIn, { error: "offline" }] } }));
    await page.getByText("Signed in", { exact: true }).waitFor();
    await button(page, "Refresh account status").click();
    await page.getByText("Account status unconfirmed").waitFor();
    await page.getByText("Account availability could not be confirmed. Refresh the account status. Recording and saved transcripts remain available.").waitFor();
    await page.getByText("Could not confirm account status. Check your connection and try again.").waitFor();
    await button(page, "Sign out").waitFor();
    await page.close();
  });

  test("a status read that overlaps an e-mail sign-in does not undo it", async () => {
    const page = await open("account", accountReplies({ account_status: { hold: true } }));
    await sendCode(page);
    await codeField(page).fill("123456");
    await page.getByText("Signed in", { exact: true }).waitFor();
    await harness.release(page, "account_status", signedOut);
    await page.waitForTimeout(200);
    expect(await page.getByText("Signed in", { exact: true }).count()).toBe(1);
    await page.getByText("hanako@example.com", { exact: true }).waitFor();
    await page.close();
  });

  test("without an account server: its own description, no refresh and no sign-in", async () => {
    const page = await open("account", accountReplies({ account_status: { state: "unconfigured", user: null, environment: "prd" } }));
    await page.getByText("Account server is not configured").waitFor();
    await page.getByText("Account authentication requires a build configured with an account server.").waitFor();
    expect(await button(page, "Refresh account status").count()).toBe(0);
    expect(await page.getByRole("textbox", { name: "Email address" }).count()).toBe(0);
    expect(await button(page, "Sign out").count()).toBe(0);
    await page.close();
  });

  test("passkey sign-in waits for the browser, can be cancelled, and closing the panel cancels too", async () => {
    const page = await open("account", accountReplies({ account_passkey_sign_in: { hold: true } }), "lang=en&closable=1");
    await button(page, "Sign in with a passkey").click();
    await page.getByText("Waiting for approval in your browser…").waitFor();
    // The page stays usable during a passkey flow.
    expect(await page.getByTestId("busy").textContent()).toBe("");
    await button(page, "Cancel").click();
    await harness.waitForCalls(page, "account_passkey_cancel");
    await harness.release(page, "account_passkey_sign_in", { error: "auth_passkey_cancelled" });
    await page.getByText("Passkey operation cancelled. You can try again.").waitFor();

    await harness.setReply(page, "account_passkey_sign_in", signedIn);
    await button(page, "Sign in with a passkey").click();
    await page.getByText("Signed in with a passkey.").waitFor();
    await page.getByText("Signed in", { exact: true }).waitFor();

    const before = (await harness.calls(page, "account_passkey_cancel")).length;
    await page.getByTestId("close").evaluate((node: HTMLButtonElement) => node.click());
    await harness.waitForCalls(page, "account_passkey_cancel", before + 1);
    await page.close();
  });

  test("adding a passkey: identity verification offers a passkey only when one exists", async () => {
    const existing = [{ id: "pk-1", name: "MacBook Pro", provider_name: "iCloud Keychain" }];
    for (const [list, offered] of [[existing, 1], [[], 0]] satisfies Array<[Passkey[], number]>) {
      const page = await open("account", accountReplies({ account_status: signedIn, account_passkey_list: list, account_passkey_register: { sequence: [{ error: "auth_reauth_required" }, null] } }));
      await button(page, "Add a passkey").click();
      await page.getByText("Verify your identity to add a passkey.", { exact: true }).waitFor();
      expect(await button(page, "Verify with a passkey").count()).toBe(offered);
      expect(await button(page, "Add a passkey").count()).toBe(0);
      await button(page, "Send a verification code").click();
      expect((await harness.calls(page, "account_send_code")).map((c) => c.args)).toEqual([{ email: "hanako@example.com" }]);
      const field = page.getByRole("textbox", { name: "Verification code" });
      await field.fill("12345");
      expect(await button(page, "Verify and add passkey").isDisabled()).toBe(true);
      await field.fill("123456");
      await button(page, "Verify and add passkey").click();
      await page.getByText("Passkey registered.").waitFor();
      expect((await harness.calls(page, "account_passkey_register")).map((c) => c.args)).toEqual([{}, { reauth: "email", otp: "123456" }]);
      // The list is read on sign-in and again after each attempt.
      expect((await harness.calls(page, "account_passkey_list")).length).toBeGreaterThanOrEqual(3);
      await page.close();
    }
  });

  test("the passkey list shows providers that differ from the name and removes a passkey", async () => {
    const list = [
      { id: "pk-1", name: "MacBook Pro", provider_name: "iCloud Keychain" },
      { id: "pk-2", name: "1Password", provider_name: "1Password" },
    ];
    const page = await open("account", accountReplies({ account_status: signedIn, account_passkey_list: { sequence: [list, [list[1]]] } }));
    await page.getByText("Registered passkeys: 2. Use one to sign in without an email code.").waitFor();
    const items = page.getByRole("list", { name: "Passkeys" }).getByRole("listitem");
    expect(await items.locator("span").allTextContents()).toEqual(["MacBook Pro (iCloud Keychain)", "1Password"]);
    await items.first().getByRole("button", { name: "Remove passkey" }).click();
    await page.getByText("Passkey removed.").waitFor();
    expect((await harness.calls(page, "account_passkey_delete")).map((c) => c.args)).toEqual([{ id: "pk-1" }]);
    await page.getByText("Registered passkeys: 1. Use one to sign in without an email code.").waitFor();
    await page.close();
  });

  test("the development account row signs in; its account has no passkeys", async () => {
    const page = await open("account", accountReplies({ account_development_status: { enabled: true } }));
    await page.getByText("Sign in to a dedicated test account without an email code.").waitFor();
    await button(page, "Sign in with development account").click();
    await page.getByText("development@zozovezor.invalid", { exact: true }).waitFor();
    await page.getByText("Passkeys are unavailable for the development account.").waitFor();
    expect(await button(page, "Add a passkey").count()).toBe(0);
    expect(await harness.calls(page, "account_passkey_list")).toEqual([]);
    await page.close();
  });
});

describe("calendar connection view", () => {
  test("connect: waits for Google, then asks to choose calendars; choosing saves, then syncs", async () => {
    const page = await open(
      "calendar",
      calendarReplies({ calendar_status: notConnected, calendar_connect: { hold: true }, calendar_configure: calendar({ selected: ["team"], last_sync_ms: null }), calendar_sync: calendar({ selected: ["team"] }) }),
    );
    await page.getByText("Not connected", { exact: true }).waitFor();
    await button(page, "Connect Google Calendar").click();
    await page.getByText("Waiting for Google", { exact: true }).waitFor();
    await page.getByText("Complete authorization in your browser. This may take up to three minutes.").waitFor();
    await button(page, "Waiting for Google…").waitFor();
    await harness.release(page, "calendar_connect", calendar({ selected: [], last_sync_ms: null }));
    await page.getByText("No calendars selected").waitFor();
    await page.getByText("Connected", { exact: true }).waitFor();
    await button(page, "Choose calendars").click();
    const input = page.getByRole("combobox", { name: "Target calendars" });
    expect(await input.evaluate((field) => field === document.activeElement)).toBe(true);
    await input.fill("Team");
    await page.getByRole("option", { name: /Team meetings/ }).click();
    await page.getByText("Synced", { exact: true }).waitFor();
    expect((await harness.calls(page, "calendar_configure")).map((c) => c.args)).toEqual([{ selected: ["team"] }]);
    expect((await harness.calls(page, "calendar_sync")).length).toBe(1);
    const order = (await harness.calls(page)).map((c) => c.command).filter((c) => c === "calendar_configure" || c === "calendar_sync");
    expect(order).toEqual(["calendar_configure", "calendar_sync"]);
    await page.getByText(/^Last synced: /).waitFor();
    await harness.screenshot(page, "calendar-connected");
    await page.close();
  });

  test("a sync that fails after choosing keeps the selection saved and shows the failure", async () => {
    const page = await open("calendar", calendarReplies({ calendar_status: calendar({ selected: [] }), calendar_configure: calendar({ selected: ["holidays"], last_sync_ms: null }), calendar_sync: { error: "Google Calendar request failed: 503" } }));
    await page.getByText("No calendars selected").waitFor();
    await page.getByRole("combobox", { name: "Target calendars" }).fill("Holidays");
    await page.getByRole("option", { name: /Holidays in Japan/ }).click();
    await page.getByText("The operation could not be completed. Try again.").waitFor();
    await page.getByRole("button", { name: "Remove Holidays in Japan" }).waitFor();
    await page.getByText("Not synced yet").first().waitFor();
    await page.getByRole("button", { name: "Details" }).click();
    await page.getByText("Google Calendar request failed: 503").waitFor();
    await page.close();
  });

  test("a failed read keeps the loaded calendars, marks them unconfirmed, and a check recovers", async () => {
    const page = await open("calendar", calendarReplies({ calendar_status: { sequence: [calendar(), { error: "cache unreadable" }, calendar()] } }), "lang=ja");
    await page.getByText("接続済み", { exact: true }).waitFor();
    await button(page, "状態を再確認").click();
    await page.getByText("カレンダーの状態を取得できませんでした。「状態を再確認」で再試行できます。取得済みのカレンダーは保持しています。").waitFor();
    expect(await page.getByText("状態未確認", { exact: true }).count()).toBe(2);
    expect(await page.locator(".chip").allTextContents()).toEqual(["hanako@example.com×", "Team meetings×"]);
    await button(page, "状態を再確認").click();
    await page.getByText("接続済み", { exact: true }).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await button(page, "状態を再確認").evaluate((node) => node === document.activeElement)).toBe(true);
    await page.close();
  });

  test("a reconnect recovery asks to reconnect and keeps the selection", async () => {
    const page = await open("calendar", calendarReplies({ calendar_status: calendar({ recovery: "reconnect", error: "invalid_grant" }) }));
    await page.getByText("Reconnect required", { exact: true }).waitFor();
    await page.getByText("Waiting to reconnect").waitFor();
    await page.getByText("Sign in with Google to resume syncing automatically.").waitFor();
    await page.getByText("Your calendar selection is kept when reconnecting the same account.").waitFor();
    await harness.screenshot(page, "calendar-reconnect");
    expect(await page.getByRole("combobox", { name: "Target calendars" }).isDisabled()).toBe(true);
    expect(await button(page, "Refresh").count()).toBe(0);
    await button(page, "Reconnect Google Calendar").click();
    await page.getByText("Connected", { exact: true }).waitFor();
    // Focus returns to the sync row's button once the connect button has gone.
    await button(page, "Refresh").waitFor();
    await page.close();
  });

  test("update errors, a missing calendar and a failed connect each say what to do", async () => {
    const page = await open("calendar", calendarReplies({ calendar_status: calendar({ error: "rate limited" }) }));
    await page.getByText("Could not update", { exact: true }).waitFor();
    await page.getByText("Could not update calendars. Previously fetched events are preserved.").waitFor();
    await button(page, "Retry").waitFor();
    await harness.setReply(page, "calendar_connect", { error: "authorization timed out" });
    await button(page, "Reconnect Google Calendar").click();
    await page.getByText("Connection was not completed. Try connecting again.").waitFor();
    await harness.setReply(page, "calendar_status", calendar({ recovery: "select_calendars", selected: ["gone"] }));
    await button(page, "Check calendar status").click();
    await page.getByText("A selected calendar is unavailable. Choose calendars again.").waitFor();
    await page.getByText("Review calendar selection").waitFor();
    await page.close();
  });

  test("a Keychain wait disables every action until access is settled; a Keychain failure says so", async () => {
    const page = await open("calendar", calendarReplies({ calendar_credential_access: true }));
    await page.getByText("Checking Google Calendar credentials…").waitFor();
    await page.getByText("Unlock the keyring if the system asks; the prompt may be behind other windows. Checking or syncing will continue automatically.").waitFor();
    expect(await button(page, "Disconnect").isDisabled()).toBe(true);
    expect(await button(page, "Refresh").isDisabled()).toBe(true);
    expect(await button(page, "Check calendar status").isDisabled()).toBe(true);
    await harness.setReply(page, "calendar_credential_access", { error: "probe failed" });
    await page.getByText("Checking Google Calendar credentials…").waitFor({ state: "detached" });
    expect(await button(page, "Refresh").isDisabled()).toBe(false);

    await harness.setReply(page, "calendar_sync", { error: "Calendar keyring unavailable: user denied" });
    await button(page, "Refresh").click();
    await page.getByText("Could not read Google Calendar credentials. Check or refresh again and unlock the keyring if the system asks. If this continues, check your Google Calendar connection.").waitFor();
    await page.close();
  });

  test("silent polls every 15 s: a failure marks the status unconfirmed, and polls pause during an operation", async () => {
    const page = await session.browser.newPage({ viewport: { width: 900, height: 760 } });
    page.setDefaultTimeout(harness.patience);
    await page.clock.install({ time: new Date("2026-12-14T09:00:00Z") });
    await page.addInitScript(harness.installFake, calendarReplies({ calendar_status: { sequence: [calendar(), { error: "cache unreadable" }, calendar()] }, calendar_sync: { hold: true } }));
    await page.goto(`${session.url}tests/e2e/account/index.html?page=calendar&lang=en`);
    await page.getByText("Connected", { exact: true }).waitFor();
    await page.clock.runFor(15_000);
    await page.getByText("Could not load calendar status. Check again. Previously loaded calendars are preserved.").waitFor();
    expect(await page.getByText("Unconfirmed", { exact: true }).count()).toBe(2);
    expect(await page.getByText("Refreshing calendar status…").count()).toBe(0);
    await page.clock.runFor(15_000);
    await page.getByText("Synced", { exact: true }).waitFor();
    await button(page, "Refresh").click();
    await button(page, "Updating…").waitFor();
    const polls = (await harness.calls(page, "calendar_status")).length;
    await page.clock.runFor(45_000);
    expect((await harness.calls(page, "calendar_status")).length).toBe(polls);
    await harness.release(page, "calendar_sync", calendar());
    await page.clock.runFor(15_000);
    await harness.waitForCalls(page, "calendar_status", polls + 1);
    await page.close();
  });

  // A build without a calendar client says so from its status, before anyone presses Connect.
  test("a build without a calendar client offers no connect and says it is not available", async () => {
    const page = await open("calendar", calendarReplies({ calendar_status: { ...notConnected, configured: false } }));
    await page.getByText("Google Calendar is not available in this build.", { exact: true }).waitFor();
    await page.getByText("Not available in this build", { exact: true }).waitFor();
    expect(await button(page, "Connect Google Calendar").count()).toBe(0);
    expect(await harness.calls(page, "calendar_connect")).toEqual([]);
    await harness.screenshot(page, "settings-calendar-unavailable-en");
    await page.close();
  });

  test("disconnect takes a fresh status afterwards", async () => {
    const page = await open("calendar", calendarReplies({ calendar_status: { sequence: [calendar(), notConnected] } }));
    await button(page, "Disconnect").click();
    await page.getByText("Not connected", { exact: true }).waitFor();
    await harness.waitForCalls(page, "calendar_disconnect");
    expect(await page.getByRole("combobox", { name: "Target calendars" }).count()).toBe(0);
    await button(page, "Connect Google Calendar").waitFor();
    expect(await button(page, "Connect Google Calendar").evaluate((node) => node === document.activeElement)).toBe(true);
    await page.close();
  });
});
