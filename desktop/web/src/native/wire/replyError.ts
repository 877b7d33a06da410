// A reply of a native command that is not what the command answers: `summary` is the dictionary key of
// what the user is told, `detail` says which field is wrong (for the details, and as the error's text).
export class ReplyError extends Error {
  constructor(
    readonly summary: string,
    readonly detail: string,
  ) {
    super(detail);
    this.name = "ReplyError";
  }
}

// Checks a reply field by field; `fail(path)` throws a ReplyError naming the field.
export function replyChecks(summary: string, what: string) {
  const fail = (path: string): never => {
    throw new ReplyError(summary, `${what}: ${path} is missing or not valid.`);
  };
  return {
    fail,
    object: (v: unknown, path: string) => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : fail(path)),
    number: (v: unknown, path: string) => (typeof v === "number" && Number.isFinite(v) ? v : fail(path)),
    string: (v: unknown, path: string) => (typeof v === "string" && v !== "" ? v : fail(path)),
    list: (v: unknown, path: string) => (Array.isArray(v) ? v : fail(path)),
  };
}
