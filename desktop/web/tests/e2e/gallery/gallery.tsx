// A page of the shared components for browser tests; `?show=<name>` picks what it renders.
import { StrictMode, useRef, useState, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/styles/theme.css";
import { setLanguage } from "../../../src/i18n";
import { desktopFacade } from "../../../src/native/facade";
import { FacadeProvider } from "../../../src/native/FacadeContext";
import { Markdown } from "../../../src/components/Markdown";
import { ReadinessButton } from "../../../src/components/ReadinessButton";
import { MultiSelectPicker } from "../../../src/components/MultiSelectPicker";
import { SingleSelectPicker } from "../../../src/components/SingleSelectPicker";
import { useSnackbar } from "../../../src/components/Snackbar";
import { DialogShell } from "../../../src/components/DialogShell";
import { Button } from "../../../src/components/Button";
import { DigitBadge, useDigitShortcuts } from "../../../src/components/DigitShortcuts";
import { Select } from "../../../src/components/Layout";
import { StatusBadge, Notice } from "../../../src/components/Status";
import { SpeakerBadge } from "../../../src/components/SpeakerBadge";
import { SourceLabel, PresentationCacheProvider } from "../../../src/components/SourceLabel";

const params = new URLSearchParams(location.search);
const show = params.get("show") ?? "";
if (params.get("lang") === "en") setLanguage("en");

const speakers = [
  { id: "tanaka", displayName: "田中 太郎" },
  { id: "smith", displayName: "Anna Smith" },
  { id: "kato", displayName: "加藤 花子" },
  { id: "lee", displayName: "Lee Min" },
];

function Log({ entries }: { entries: string[] }) {
  return <output data-testid="log">{entries.join(",")}</output>;
}

// The readiness button's action only records that it ran, in `window.__actions`.
function Readiness() {
  const actions = ((window as unknown as { __actions?: string[] }).__actions ??= []);
  return (
    <ReadinessButton
      operation={params.get("op") ?? "summary"}
      id={params.get("id")}
      label="Run it"
      action={() => void actions.push("run")}
    />
  );
}

function Multi() {
  const [value, setValue] = useState<string[]>(params.get("value")?.split(",").filter(Boolean) ?? []);
  return (
    <>
      <MultiSelectPicker kind="speakers" label="Speakers" items={params.get("empty") ? [] : speakers} value={value} onChange={setValue} attendeeIds={["kato", "lee"]} />
      <Log entries={value} />
      <button type="button">outside</button>
    </>
  );
}

function Single() {
  const [value, setValue] = useState<string | null>("smith");
  const [log, setLog] = useState<string[]>([]);
  const items = speakers.map((item) => ({ ...item, disabled: item.id === "tanaka", description: item.id === "lee" ? "Seoul office" : undefined }));
  return (
    <>
      <SingleSelectPicker
        label="Speaker"
        items={items}
        value={value}
        showIds
        onChange={(id) => {
          setValue(id);
          setLog((entries) => [...entries, `change:${id}`]);
        }}
        onReselect={() => setLog((entries) => [...entries, "reselect"])}
      />
      <Log entries={log} />
    </>
  );
}

function Snackbars() {
  const first = useSnackbar();
  const second = useSnackbar();
  return (
    <>
      <Button onPress={() => first.show("Copied the link")}>first</Button>
      <Button onPress={() => second.show("Saved")}>second</Button>
      <Button onPress={() => first.show("")}>clear</Button>
      {first.element}
      {second.element}
    </>
  );
}

function Dialogs() {
  const [open, setOpen] = useState(true);
  const [busy, setBusy] = useState(params.get("busy") === "1");
  const [closed, setClosed] = useState(0);
  return (
    <>
      <output data-testid="closed">{closed}</output>
      <DialogShell
        title="Rename"
        isOpen={open}
        busy={busy}
        dismissable={params.get("dismissable") === "1"}
        onClose={() => {
          setOpen(false);
          setClosed((n) => n + 1);
        }}
        footer={<Button onPress={() => setBusy(!busy)}>toggle busy</Button>}
      >
        <p>Dialog body</p>
      </DialogShell>
    </>
  );
}

function Digits() {
  const region = useRef<HTMLUListElement>(null);
  const [chosen, setChosen] = useState<number[]>([]);
  const badges = useDigitShortcuts(region, (n) => setChosen((all) => [...all, n]));
  const [choice, setChoice] = useState<"a" | "b">("a");
  return (
    <>
      <ul ref={region}>
        {Array.from({ length: 10 }, (_, i) => (
          <li key={i}>
            <DigitBadge n={i + 1} show={badges} /> target {i + 1}
          </li>
        ))}
      </ul>
      <Select label="Mode" options={[{ value: "a", label: "Alpha" }, { value: "b", label: "Beta" }]} value={choice} onChange={setChoice} />
      <Log entries={chosen.map(String)} />
    </>
  );
}

function Primitives() {
  return (
    <PresentationCacheProvider>
      <div style={{ display: "grid", gap: 12, padding: 24 }}>
        <div style={{ display: "flex", gap: 8 }}>
          <StatusBadge tone="neutral">Neutral</StatusBadge>
          <StatusBadge tone="active">Recording</StatusBadge>
          <StatusBadge tone="success">Ready</StatusBadge>
          <StatusBadge tone="warning">Check</StatusBadge>
          <StatusBadge tone="error">Stopped</StatusBadge>
        </div>
        <div style={{ display: "flex", gap: 8 }}>
          <Button variant="primary">Primary</Button>
          <Button>Secondary</Button>
          <Button variant="danger">Delete</Button>
          <Button variant="link">Link</Button>
          <Button pending>Saving</Button>
        </div>
        <Notice>Something failed.</Notice>
        <div style={{ display: "flex", gap: 12 }}>
          <SpeakerBadge id="tanaka" displayName="田中 太郎" />
          <SpeakerBadge id="UNKNOWN_1" displayName="" context={{ runId: "r", source: "microphone" }} />
          <SpeakerBadge id="UNLABELED" displayName="" />
          <SourceLabel source={{ source: "microphone" }} />
          <SourceLabel source="application:us.zoom.xos" />
          <SourceLabel source="us.zoom.xos" fallbackName="Zoom" />
        </div>
      </div>
    </PresentationCacheProvider>
  );
}

// Logs each deep link handed over, and how the subscription ended.
function DeepLinks() {
  const [log, setLog] = useState<string[]>([]);
  const started = useRef(false);
  if (!started.current) {
    started.current = true;
    desktopFacade.subscribeDeepLinks!((link) => setLog((all) => [...all, link])).then(
      () => setLog((all) => [...all, "subscribed"]),
      (error: unknown) => setLog((all) => [...all, `failed:${String(error)}`]),
    );
  }
  return <Log entries={log} />;
}

const markdownSource = [
  "## Summary",
  "",
  "Decided **the budget**. <img src=x onerror=\"window.__injected = 1\"> and <script>window.__injected = 2</script>",
  "",
  "<b>not bold</b>",
  "",
  "- [a link](https://example.com/x)",
].join("\n");

const views: Record<string, () => ReactElement> = {
  markdown: () => <Markdown source={markdownSource} />,
  readiness: Readiness,
  multi: Multi,
  single: Single,
  snackbar: Snackbars,
  dialog: Dialogs,
  digits: Digits,
  primitives: Primitives,
  deeplinks: DeepLinks,
};

const View = views[show] ?? (() => <p>unknown view</p>);
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <FacadeProvider facade={desktopFacade}>
      <main style={{ padding: 24, maxWidth: 560 }}>
        <View />
      </main>
    </FacadeProvider>
  </StrictMode>,
);
