import { describe, expect, test } from "vitest";
import type { Facade } from "../../src/native/facade";
import { fakeFacade } from "./fakeFacade";
import { withStartupPrefetch } from "../../src/native/startupPrefetch";
import { currentTermsVersion } from "../../src/gates/terms";

// A facade whose answers stay pending until the test settles them, recording each call in order.
function pendingFacade(names: Array<keyof Facade>) {
  const calls: string[] = [];
  const settle = new Map<string, Array<(value: unknown) => void>>();
  const facade: Partial<Record<keyof Facade, unknown>> = {};
  for (const name of names) {
    facade[name] = (...args: unknown[]) => {
      calls.push(args.length ? `${name}(${args.join(",")})` : name);
      return new Promise((resolve) => settle.set(name, [...(settle.get(name) ?? []), resolve]));
    };
  }
  const answer = (name: string, value: unknown) => settle.get(name)!.shift()!(value);
  return { facade: fakeFacade(facade as Partial<Facade>), calls, answer };
}

const all: Array<keyof Facade> = ["serviceTermsAcceptance", "initialDiagnosticChoice", "languageSettings", "initialSetupState", "connection", "listTranscripts"];
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("start-up reads", () => {
  test("gates are asked at once; connection and library together once the gates will pass; first calls take them", async () => {
    const { facade, calls, answer } = pendingFacade(all);
    const wrapped = withStartupPrefetch(facade);
    expect(calls).toEqual(["serviceTermsAcceptance", "initialDiagnosticChoice", "languageSettings"]);
    answer("serviceTermsAcceptance", { version: currentTermsVersion });
    await flush();
    expect(calls).toHaveLength(3);  // not before the diagnostics choice is known
    answer("initialDiagnosticChoice", false);
    await flush();
    expect(calls.slice(3)).toEqual(["initialSetupState"]);
    answer("initialSetupState", { complete: true });
    await flush();
    expect(calls.slice(4)).toEqual(["connection"]);
    answer("connection", { managed: true });
    await flush();
    expect(calls.slice(5)).toEqual(["listTranscripts"]);

    answer("listTranscripts", ["early"]);
    await expect(wrapped.listTranscripts()).resolves.toEqual(["early"]);
    expect(calls).toHaveLength(6);
    // A later call asks anew.
    const again = wrapped.listTranscripts();
    expect(calls).toHaveLength(7);
    answer("listTranscripts", ["fresh"]);
    await expect(again).resolves.toEqual(["fresh"]);
  });

  test.each([
    ["terms of an older edition", { version: "2020-01-01" }, false, null, 3],
    ["no terms accepted", null, false, null, 3],
    ["a diagnostics choice pending", { version: currentTermsVersion }, true, null, 3],
    ["setup unfinished", { version: currentTermsVersion }, false, { complete: false }, 4],
    ["no connection", { version: currentTermsVersion }, false, { complete: true }, 5],
  ])("%s: nothing past that step is read early", async (_name, terms, choice, setup, count) => {
    const { facade, calls, answer } = pendingFacade(all);
    withStartupPrefetch(facade);
    answer("serviceTermsAcceptance", terms);
    answer("initialDiagnosticChoice", choice);
    await flush();
    if (count >= 4) answer("initialSetupState", setup);
    await flush();
    if (count === 5) answer("connection", null);
    await flush();
    expect(calls).toHaveLength(count);
  });

  test("a failure reaches the view that takes it, and nothing past it is read", async () => {
    const calls: string[] = [];
    const failing = fakeFacade({
      serviceTermsAcceptance: () => Promise.reject("no record"),
      initialSetupState: () => (calls.push("initialSetupState"), Promise.resolve(null)),
    });
    const wrapped = withStartupPrefetch(failing);
    await expect(wrapped.serviceTermsAcceptance()).rejects.toBe("no record");
    await flush();
    expect(calls).toEqual([]);
  });
});
