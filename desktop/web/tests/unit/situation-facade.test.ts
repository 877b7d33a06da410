import { afterEach, describe, expect, test } from "vitest";
import { methods } from "../../src/native/facade/situation";

// The arguments the facade hands the native bridge, recorded from a stand-in transport.
function recordCalls() {
  const calls: Array<[string, Record<string, unknown>]> = [];
  (globalThis as { window?: unknown }).window = {
    __zozovezor: {
      invoke: (command: string, args: Record<string, unknown>) => {
        calls.push([command, args]);
        return Promise.resolve([]);
      },
    },
  };
  return calls;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("event glossaries", () => {
  // The native row takes the title as a string: an event without a title must not send null.
  test.each<[string, string | null, string[] | null, Record<string, unknown>]>([
    ["a titled event is read", "Weekly sync", null, { eventKey: "k1", title: "Weekly sync", ids: null }],
    ["an event without a title is read with an empty title", null, null, { eventKey: "k1", title: "", ids: null }],
    ["an event without a title is bound with an empty title", null, ["g1"], { eventKey: "k1", title: "", ids: ["g1"] }],
  ])("%s", async (_name, title, ids, sent) => {
    const calls = recordCalls();
    await methods.eventGlossaries("k1", title, ids);
    expect(calls).toEqual([["event_glossaries", sent]]);
  });
});
