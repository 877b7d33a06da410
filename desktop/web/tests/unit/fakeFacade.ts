// Facades for tests that fake a few methods.
import type { Facade } from "../../src/native/facade";

// Only the given methods: every other one is missing, as code that checks for a method before it
// calls one (the start-up reads, the status stores) sees it outside the desktop.
export function partialFacade(methods: Partial<Facade> | Record<string, unknown>): Facade {
  return methods as unknown as Facade;
}
