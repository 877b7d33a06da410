// The backend facade: one object of methods over the command contract, handed to every view.
//
// Every method is required and typed from `contract.ts`. Each area declares its methods in `facade/<area>.ts`: an interface (`LibraryMethods`) and
// `methods` implementing it (each calls `invoke` once, or joins a native dialog and a command).
// `Facade` extends them all, and `desktopFacade` joins them here, its type checking that none is
// missing; a method defined twice is a programming error. Views call any method without asking
// whether it is there: tests and benchmarks hand them a complete fake (tests/unit/fakeFacade.ts).
import { listen, type Unlisten } from "./bridge";
import { openChooser, writeClipboard } from "./plugins";
import { invoke } from "./contract";
import type { Frame } from "./stackFrames";
import type { Access } from "./wire/access";
import type { SourceEntry } from "./wire/sources";
import type { Connection, LanguageSettings, ApplicationPresentation, InspectedApplication, AppInfo, SkillClient, SkillState } from "./wire/foundation";
import * as account from "./facade/account";
import * as actions from "./facade/actions";
import * as glossary from "./facade/glossary";
import * as library from "./facade/library";
import * as maintenance from "./facade/maintenance";
import * as processing from "./facade/processing";
import * as reader from "./facade/reader";
import * as recordingSettings from "./facade/recordingSettings";
import * as relabel from "./facade/relabel";
import * as settings from "./facade/settings";
import * as setup from "./facade/setup";
import * as situation from "./facade/situation";
import * as speakers from "./facade/speakers";
import * as status from "./facade/status";
import * as timeline from "./facade/timeline";
export { openChooser, writeClipboard, type ChooserOptions } from "./plugins";
export type { Connection, LanguageSettings, ApplicationPresentation, InspectedApplication, AppInfo, SkillClient, SkillState } from "./wire/foundation";

// The text tables load with the interface, after the page's first module: the chooser titles are looked
// up when a chooser opens.
async function text(key: string): Promise<string> {
  return (await import("../i18n")).t(key);
}

export interface FoundationMethods {
  connection(): Promise<Connection | null>;
  // Replaces the engine connection with an engine program and a configuration file (`connect`).
  connectEngine(connection: { cli_path: string; config_path: string }): Promise<void>;
  // A file for the engine connection, picked in the native chooser; null when cancelled.
  chooseConnectionFile(title: string): Promise<string | null>;
  diagnosticConsent(): Promise<number | null>;
  reportDiagnostic(code: "ui_exception" | "ui_rejection", frames: Frame[], generation: number): Promise<unknown>;
  serviceTermsAcceptance(): Promise<{ version: string } | null>;
  acceptServiceTerms(version: string, diagnostics?: boolean): Promise<{ version: string }>;
  initialDiagnosticChoice(): Promise<boolean>;
  languageSettings(): Promise<LanguageSettings>;
  initialSetupState(): Promise<Record<string, unknown> | null>;
  appInfo(): Promise<AppInfo>;
  agentSkill(client: SkillClient, action: string, confirmedRevision?: string): Promise<SkillState>;
  operationReadiness(operation: string, id: string | null): Promise<Access>;
  // The current account state and its changes (no replay on subscribe). They call no command: the
  // account status cache answers them once it wraps the facade; before that no state is known.
  accountState(): string | null;
  subscribeAccountStatus(listener: () => void): Unlisten;
  currentDeepLink(): Promise<string | null>;
  subscribeDeepLinks(handler: (link: string) => void): Promise<Unlisten>;
  transcriptLink(id: string): Promise<string>;
  copyText(text: string): Promise<void>;
  copyLink(id: string): Promise<void>;
  copyCliPath(): Promise<void>;
  copySkillExample(text: string): Promise<void>;
  chooseStorageFolder(): Promise<string | null>;
  chooseApplication(): Promise<SourceEntry | null>;
  chooseSpeakerFile(): Promise<string | null>;
  chooseFile(): Promise<string | null>;
  inspectApplication(selection: string): Promise<InspectedApplication>;
  // The desktop applications that can be recorded: {`applications`: [{`bundle_id`, `display_name`, ...}], ...}.
  discoverApplications(): Promise<{ applications?: InspectedApplication[]; [field: string]: unknown }>;
  applicationPresentation(bundleId: string): Promise<ApplicationPresentation>;
  recordingSources(): Promise<{ sources: SourceEntry[]; [field: string]: unknown }>;
}

// Every method a view may call: the foundation's and each area's.
export interface Facade
  extends FoundationMethods,
    account.AccountMethods,
    actions.ActionMethods,
    glossary.GlossaryMethods,
    library.LibraryMethods,
    maintenance.MaintenanceMethods,
    processing.ProcessingMethods,
    reader.ReaderMethods,
    recordingSettings.RecordingSettingsMethods,
    relabel.RelabelMethods,
    settings.SettingsMethods,
    setup.SetupMethods,
    situation.SituationMethods,
    speakers.SpeakerMethods,
    status.StatusMethods,
    timeline.TimelineMethods {}

const foundation: FoundationMethods = {
  connection: () => invoke("connection"),
  connectEngine: async (connection) => {
    await invoke("connect", { connection });
  },
  chooseConnectionFile: (title) => openChooser({ title, multiple: false }),
  diagnosticConsent: () => invoke("diagnostic_consent"),
  reportDiagnostic: (code, frames, generation) => invoke("report_diagnostic", { code, frames, generation }),
  serviceTermsAcceptance: () => invoke("service_terms_acceptance"),
  initialDiagnosticChoice: () => invoke("initial_diagnostic_choice"),
  languageSettings: () => invoke("language_settings"),
  acceptServiceTerms: (version, diagnostics) =>
    invoke("accept_service_terms", diagnostics === undefined ? { version } : { version, diagnostics }),
  initialSetupState: () => invoke("initial_setup_state"),
  appInfo: () => invoke("app_info"),
  agentSkill: (client, action, confirmedRevision) =>
    invoke("agent_skill", confirmedRevision === undefined ? { client, action } : { client, action, confirmedRevision }),
  operationReadiness: (operation, id) => invoke("operation_readiness", { operation, id }),
  accountState: () => null,
  subscribeAccountStatus: () => () => undefined,
  currentDeepLink: () => invoke("current_deep_link"),
  transcriptLink: (id) => invoke("transcript_link", { id }),
  copyText: (text) => writeClipboard(text),
  async copyLink(id) {
    await writeClipboard(await invoke("transcript_link", { id }));
  },
  async copyCliPath() {
    const reply = await invoke("cli_integration");
    await writeClipboard(reply.launcher);
  },
  copySkillExample: (text) => writeClipboard(text),
  chooseStorageFolder: () => openChooser({ directory: true, multiple: false }),
  async chooseApplication() {
    const selection = await openChooser({
      title: await text("Select an app to record"),
      defaultPath: "/usr/share/applications",
      multiple: false,
      filters: [{ name: await text("Applications"), extensions: ["desktop"] }],
    });
    if (selection === null) return null;
    const app = await invoke("inspect_application", { selection });
    return {
      source: { source: "application", bundle_id: app.bundle_id },
      display_name: app.display_name,
      enabled: true,
    };
  },
  chooseSpeakerFile: async () => openChooser({ multiple: false, filters: [{ name: await text("WAV audio"), extensions: ["wav"] }] }),
  chooseFile: async () =>
    openChooser({ multiple: false, filters: [{ name: await text("M4A audio (AAC / Apple Lossless)"), extensions: ["m4a"] }] }),
  inspectApplication: (selection) => invoke("inspect_application", { selection }),
  discoverApplications: () => invoke("discover_applications"),
  applicationPresentation: (bundleId) => invoke("application_presentation", { bundleId }),
  recordingSources: () => invoke("recording_sources"),
  // Listens first, then asks for the link the app was opened with; an event that arrives in between wins.
  async subscribeDeepLinks(handler) {
    let eventSeen = false;
    const unlisten = await listen<string>("transcript-deep-link", (message) => {
      eventSeen = true;
      handler(message.payload);
    });
    try {
      const current = await invoke("current_deep_link");
      if (current !== null && !eventSeen) handler(current);
    } catch (error) {
      unlisten();
      throw error;
    }
    return unlisten;
  },
};

// Each area's methods; the type of the whole says every method of `Facade` is there.
const areas = [
  foundation,
  account.methods,
  actions.methods,
  glossary.methods,
  library.methods,
  maintenance.methods,
  processing.methods,
  reader.methods,
  recordingSettings.methods,
  relabel.methods,
  settings.methods,
  setup.methods,
  situation.methods,
  speakers.methods,
  status.methods,
  timeline.methods,
] as const;

type Joined<T extends readonly object[]> = T extends readonly [infer First, ...infer Rest extends readonly object[]]
  ? First & Joined<Rest>
  : unknown;

function assemble<T extends readonly object[]>(parts: T): Joined<T> {
  const all: Record<string, unknown> = {};
  for (const part of parts) {
    for (const [name, method] of Object.entries(part)) {
      if (name in all) throw new Error(`Facade method ${name} is defined twice`);
      all[name] = method;
    }
  }
  return all as Joined<T>;
}

// The desktop facade: every method, each over the native bridge.
export const desktopFacade: Facade = assemble(areas);
