import { expect, test } from "vitest";

test("the bridge module loads without a window", async () => {
  const bridge = await import("../../src/native/bridge");
  expect(typeof bridge.invoke).toBe("function");
});
