// Builds every test page of the browser files once, into the folder VD_WEB_PAGES names: the
// reader's with React's production bundle, the rest together in one development build. The files
// take their pages from there (harness.buildPages) instead of each building its own.
import { join } from "node:path";
import { buildPagesInto } from "./harness";

const out = process.env.VD_WEB_PAGES;
if (!out) throw new Error("VD_WEB_PAGES names no folder");
const page = (name: string) => `tests/e2e/${name}/index.html`;
await buildPagesInto(join(out, "production"), [page("reader")], { production: true });
await buildPagesInto(
  join(out, "development"),
  ["account", "maintenance", "player", "recording", "settings", "speakers", "status", "timeline"].map(page),
);
