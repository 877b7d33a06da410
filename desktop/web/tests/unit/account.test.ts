import { describe, expect, test } from "vitest";
import { setLanguage } from "../../src/i18n";
import { AccountStatusCache, failureBackoff, reusePeriod, withAccountStatusCache } from "../../src/settings/account/accountCache";
import { accountErrorText, accountStateOf, type AccountStatusReply } from "../../src/settings/account/model";
import type { Facade } from "../../src/native/facade";
import { fakeFacade } from "./fakeFacade";

const signedIn: AccountStatusReply = { state: "signed_in", user: { id: "u1", email: "a@example.com" }, environment: "prd" };
const signedOut: AccountStatusReply = { state: "signed_out", user: null, environment: "prd" };
const expired: AccountStatusReply = { state: "expired", user: null, environment: "prd" };

// A promise with its settle functions, to hold a command's reply.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// A facade whose account_status answers come from `replies` in turn; counts the calls.
function statusFacade(replies: Array<AccountStatusReply | Error | Promise<AccountStatusReply>>, extra: Partial<Facade> = {}) {
  const counter = { calls: 0 };
  const facade = fakeFacade({
    accountStatus: (() => {
      const reply = replies[Math.min(counter.calls++, replies.length - 1)];
      return reply instanceof Error ? Promise.reject(reply.message) : Promise.resolve(reply);
    }) as unknown as Facade["accountStatus"],
    ...extra,
  });
  return { facade, counter };
}

describe("account state word", () => {
  test.each([
    [null, "checking"],
    [{ status: expired, error: "offline" }, "expired"],
    [{ status: signedIn, error: "offline" }, "unavailable"],
    [{ status: null, error: null }, "unavailable"],
    [{ status: signedOut, error: null }, "signed_out"],
    [{ status: signedIn, error: null }, "signed_in"],
  ])("%j is %s", (snapshot, word) => {
    expect(accountStateOf(snapshot)).toBe(word);
  });
});

describe("account error texts", () => {
  test.each([
    ["auth_invalid_code", "en", "The code is invalid or expired. Request a new code if needed."],
    ["auth_rate_limited", "ja", "試行回数が多すぎます。1分ほど待ってから再試行してください。"],
    ["auth_passkey_development_disabled", "en", "Passkeys are unavailable for the development account."],
    // The whole error string is the code: a code inside a longer text is not recognised.
    ["error: auth_invalid_code", "en", "Could not confirm account status. Check your connection and try again."],
    ["toString", "en", "Could not confirm account status. Check your connection and try again."],
    ["", "ja", "アカウント状態を確認できません。通信状態を確認して再試行してください。"],
  ] as const)("%s (%s)", (code, lang, text) => {
    setLanguage(lang);
    expect(accountErrorText(code)).toBe(text);
    setLanguage("ja");
  });
});

describe("account status cache", () => {
  test("concurrent reads share one query; subscribers see each stored snapshot", async () => {
    const { facade, counter } = statusFacade([signedIn]);
    const cache = new AccountStatusCache(facade);
    const seen: string[] = [];
    cache.subscribe((snapshot) => seen.push(accountStateOf(snapshot)));
    const [a, b] = await Promise.all([cache.accountStatus(), cache.accountStatus()]);
    expect(a).toEqual(signedIn);
    expect(b).toEqual(signedIn);
    expect(counter.calls).toBe(1);
    expect(seen).toEqual(["signed_in"]);
    const late: string[] = [];
    cache.subscribe((snapshot) => late.push(accountStateOf(snapshot)));
    cache.subscribe((snapshot) => late.push(`quiet ${accountStateOf(snapshot)}`), { emitCurrent: false });
    expect(late).toEqual(["signed_in"]);
  });

  test("a signed-out read after an expired one keeps the session shown as expired", async () => {
    const { facade } = statusFacade([expired, signedOut]);
    const cache = new AccountStatusCache(facade);
    await cache.accountStatus();
    expect((await cache.accountStatus()).state).toBe("expired");
    expect(cache.state()).toBe("expired");
  });

  test("a read overtaken by a sign-in does not replace the signed-in status", async () => {
    const slow = deferred<AccountStatusReply>();
    const { facade } = statusFacade([slow.promise]);
    const cache = new AccountStatusCache(facade);
    const read = cache.accountStatus();
    await cache.operation(async () => signedIn);
    slow.resolve(signedOut);
    expect((await read).state).toBe("signed_in");
    expect(cache.current()).toEqual({ status: signedIn, error: null });
  });

  test("a failed read keeps the last status, publishes the error and backs off", async () => {
    let now = 1_000_000;
    const { facade, counter } = statusFacade([signedIn, new Error("offline"), signedIn]);
    const cache = new AccountStatusCache(facade, () => now);
    await cache.accountStatus();
    now += reusePeriod;
    cache.check();
    await expect(cache.accountStatus()).rejects.toBe("offline");
    expect(cache.current()).toEqual({ status: signedIn, error: "offline" });
    expect(cache.state()).toBe("unavailable");
    const before = counter.calls;
    cache.check();
    now += failureBackoff - 1;
    cache.check();
    expect(counter.calls).toBe(before);
    now += 1;
    cache.check();
    expect(counter.calls).toBe(before + 1);
  });

  test("check asks only when the last good reply is six hours old", async () => {
    let now = 0;
    const { facade, counter } = statusFacade([signedIn]);
    const cache = new AccountStatusCache(facade, () => now);
    cache.check();
    await cache.accountStatus();
    expect(counter.calls).toBe(1);
    now = reusePeriod - 1;
    cache.check();
    expect(counter.calls).toBe(1);
    now = reusePeriod;
    cache.check();
    expect(counter.calls).toBe(2);
  });

  test("a login_required readiness reply refreshes the account once until a cloud ready re-arms it", async () => {
    const readiness = [{ state: "login_required" }, { state: "login_required" }, { state: "ready", location: "local" }, { state: "login_required" }, { state: "ready", location: "cloud" }, { state: "login_required" }];
    let step = 0;
    const { facade, counter } = statusFacade([signedIn], { operationReadiness: async () => readiness[step++] });
    const wrapped = withAccountStatusCache(facade);
    await wrapped.accountStatus!();
    const asked: number[] = [];
    for (let i = 0; i < readiness.length; i++) {
      await wrapped.operationReadiness!("summary", null);
      await Promise.resolve();
      asked.push(counter.calls);
    }
    expect(asked).toEqual([2, 2, 2, 2, 2, 3]);
  });

  test("no refresh for login_required while signed out", async () => {
    const { facade, counter } = statusFacade([signedOut], { operationReadiness: async () => ({ state: "login_required" }) });
    const wrapped = withAccountStatusCache(facade);
    await wrapped.accountStatus!();
    await wrapped.operationReadiness!("summary", null);
    expect(counter.calls).toBe(1);
  });

  test("the wrapped facade's sign-out becomes the snapshot and notifies the workspace listeners", async () => {
    const { facade } = statusFacade([signedIn], { accountSignOut: async () => ({ ...signedOut, revocation_pending: true }) });
    const wrapped = withAccountStatusCache(facade);
    await wrapped.accountStatus!();
    let notified = 0;
    wrapped.subscribeAccountStatus(() => notified++);
    expect(wrapped.accountState()).toBe("signed_in");
    await wrapped.accountSignOut!();
    expect(wrapped.accountState()).toBe("signed_out");
    expect(notified).toBe(1);
  });
});
