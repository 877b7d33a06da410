// Links into the application: a transcript by run id, or the local drafts list. Anything else is invalid.
export type DeepLink = { kind: "drafts" } | { kind: "transcript"; runId: string } | { kind: "invalid" };

const transcriptScheme = /^zozovezor(-prd|-(dev|dev-empty|live)-[0-9a-f]+)?$/;
const draftsScheme = /^zozovezor(-[a-z0-9-]+)?$/;
// scheme "://" authority path [?query] [#fragment]
const linkShape = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)(\?[^#]*)?(#.*)?$/s;

export function parseDeepLink(link: string): DeepLink {
  const match = linkShape.exec(link);
  if (!match) return { kind: "invalid" };
  const [, scheme, authority, path, query, fragment] = match;
  if (authority === "drafts" && draftsScheme.test(scheme)) return { kind: "drafts" };
  if (!transcriptScheme.test(scheme) || authority !== "transcripts") return { kind: "invalid" };
  if (query !== undefined || fragment !== undefined) return { kind: "invalid" };
  const segment = /^\/([^/]+)$/.exec(path);
  if (!segment) return { kind: "invalid" };
  let runId: string;
  try {
    runId = decodeURIComponent(segment[1]);
  } catch {
    return { kind: "invalid" };
  }
  if (runId === "" || runId === "." || runId === ".." || /[/\\\u0000-\u001f\u007f-\u009f]/.test(runId)) return { kind: "invalid" };
  return { kind: "transcript", runId };
}
