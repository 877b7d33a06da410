// Markdown from outside input (summaries, documents): raw HTML is never interpreted, only shown as text.
import MarkdownIt from "markdown-it";
import { forwardRef, useMemo, type MouseEvent } from "react";

let made: MarkdownIt | null = null;
function markdownIt(): MarkdownIt {
  if (made) return made;
  const renderer = new MarkdownIt({ html: false, linkify: false, typographer: false, breaks: false });
  // Links open through the app, never by navigating the window.
  const defaultLinkOpen = renderer.renderer.rules.link_open ?? ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
  renderer.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    tokens[idx].attrSet("rel", "noreferrer noopener");
    return defaultLinkOpen(tokens, idx, options, env, self);
  };
  return (made = renderer);
}

// The parser is made, and its rules run once on small texts (their first run is several times slower
// than any later one), each in a task of its own, so that the first summary drawn does neither: first
// a paragraph (the block and inline parsers, the renderer), then a few constructs at a time.
const warmUps = ["k", "# A\n\n## B\n\n---", "- *c* **d**\n- h\n\n1. i", "`e` [f](g)  \nl", "> j"];
export async function prepareMarkdown(nextTask: () => Promise<void>): Promise<void> {
  await nextTask();
  markdownIt();
  for (const text of warmUps) {
    await nextTask();
    renderMarkdown(text);
  }
}

export function renderMarkdown(source: string, rewriteLink?: (href: string) => string): string {
  const renderer = markdownIt();
  if (!rewriteLink) return renderer.render(source);
  const tokens = renderer.parse(source, {});
  for (const token of tokens) {
    for (const child of token.children ?? []) {
      if (child.type === "link_open") {
        const href = child.attrGet("href");
        if (href !== null) child.attrSet("href", rewriteLink(href));
      }
    }
  }
  return renderer.renderer.render(tokens, renderer.options, {});
}

export interface MarkdownProps {
  source: string;
  lang?: string;
  className?: string;
  rewriteLink?: (href: string) => string;
  onLink?: (href: string, event: MouseEvent) => void;
  as?: "div" | "article";
  tabIndex?: number;
}

export const Markdown = forwardRef<HTMLElement, MarkdownProps>(function Markdown(
  { source, lang, className, rewriteLink, onLink, as = "div", tabIndex },
  ref,
) {
  const html = useMemo(() => renderMarkdown(source, rewriteLink), [source, rewriteLink]);
  const Tag = as;
  return (
    <Tag
      ref={ref as never}
      lang={lang}
      tabIndex={tabIndex}
      className={["markdown", className].filter(Boolean).join(" ")}
      onClick={(event: MouseEvent) => {
        const link = (event.target as Element).closest?.("a[href]");
        if (!link || !onLink) return;
        event.preventDefault();
        onLink(link.getAttribute("href") ?? "", event);
      }}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
});
