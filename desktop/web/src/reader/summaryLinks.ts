// Where a link in a conversation's summary leads. Summaries come from outside input, so a link never
// navigates the window: web and mail addresses open in the user's browser, a transcript link of the
// application opens that transcript in the reader, and anything else does nothing.
import { parseDeepLink } from "../shared/deepLinks";

export type SummaryLink = { kind: "external"; url: string } | { kind: "transcript"; link: string; runId: string } | { kind: "ignore" };

export function summaryLink(href: string): SummaryLink {
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(href)?.[1]?.toLowerCase();
  if (scheme === "http" || scheme === "https") return /^https?:\/\/[^/?#\s]+/i.test(href) ? { kind: "external", url: href } : { kind: "ignore" };
  if (scheme === "mailto") return { kind: "external", url: href };
  const parsed = parseDeepLink(href);
  if (parsed.kind === "transcript") return { kind: "transcript", link: href, runId: parsed.runId };
  return { kind: "ignore" };
}
