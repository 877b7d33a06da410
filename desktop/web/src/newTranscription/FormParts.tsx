// Parts of the new-transcription form: the input type, the terms, and a failed start.
import { useEffect, useRef } from "react";
import { t } from "../i18n";
import { SegmentedChoice } from "../components/Layout";
import { Notice, StatusBadge } from "../components/Status";
import type { CandidateChoice, InputMode, Settings } from "./model";
import { TermsEditor, useMeetingTerms, type TermsEditorProps } from "./TermsEditor";

// The input type (a recorded range or a file), what the range came from, and the read-only
// recordings of a verification build.
export function InputTypeSection({
  inputMode,
  onInputMode,
  starting,
  candidate,
  fromJobWithoutRequest,
  referenceRoot,
}: {
  inputMode: InputMode;
  onInputMode(mode: InputMode): void;
  starting: boolean;
  candidate: CandidateChoice | null;
  fromJobWithoutRequest: boolean;
  referenceRoot: string | null;
}) {
  return (
    <>
      <div className="nt-section">
        <SegmentedChoice<InputMode>
          label={t("Input type")}
          value={inputMode}
          isDisabled={starting}
          onChange={onInputMode}
          options={[
            { value: "recording", label: t("Recorded audio") },
            { value: "file", label: t("Audio file") },
          ]}
        />
        {candidate?.provisional ? <StatusBadge tone="warning">{t("Provisional · check the end time before starting")}</StatusBadge> : null}
        {candidate && candidate.basis !== "audio_activity" && candidate.title ? <p className="muted">{t("From calendar: {0}", candidate.title)}</p> : null}
        {fromJobWithoutRequest ? <p className="muted">{t("The previous settings were not recorded. This form uses the current settings.")}</p> : null}
      </div>
      {inputMode === "recording" && referenceRoot ? (
        <p className="muted nt-reference-note">
          {t("Production recordings (read-only). Select a saved time range. Audio is copied to the verification environment before processing.")}{" "}
          <code>{referenceRoot}</code>
        </p>
      ) : null}
    </>
  );
}

// The terms, where the chosen processing uses them; otherwise a note that they are kept.
export function TermsSection({
  cloudQuality,
  lite,
  settings,
  effective,
  setSettings,
  terms,
  setTerms,
  candidate,
  starting,
  meetingTerms,
}: {
  cloudQuality: boolean;
  lite: boolean;
  settings: Settings;
  effective: Settings;
  setSettings(update: (s: Settings) => Settings): void;
  terms: TermsEditorProps["state"];
  setTerms: TermsEditorProps["setState"];
  candidate: CandidateChoice | null;
  starting: boolean;
  meetingTerms: ReturnType<typeof useMeetingTerms>;
}) {
  return cloudQuality ? (
    <TermsEditor
      terms={settings.keywords}
      onChange={(keywords) => setSettings((s) => ({ ...s, keywords }))}
      state={terms}
      setState={setTerms}
      candidate={candidate}
      disabled={starting}
      pending={meetingTerms.loading}
      loadError={meetingTerms.error}
      onRetry={meetingTerms.retry}
    />
  ) : effective.keywords.length > 0 ? (
    <p className="muted">{t(lite ? "Your terms are kept. Lite does not use them." : "Your terms are kept. This Mac does not use them.")}</p>
  ) : null;
}

// A failed start comes into view and takes focus (Start itself is held back while access is checked
// again), so it is seen at any window size and announced as an alert.
export function StartFailureNotice({ failure }: { failure: { raw: string; message: string } | null }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!failure || !box.current) return;
    box.current.scrollIntoView({ block: "nearest" });
    box.current.focus({ preventScroll: true });
  }, [failure]);
  return failure ? (
    <div ref={box} className="nt-section nt-start-failure" tabIndex={-1}>
      <Notice tone="error" title={t("Cannot start transcription")}>{t(failure.message)}</Notice>
      <label className="nt-failure">
        {t("Start failure details")}
        <textarea readOnly rows={4} value={failure.raw} />
      </label>
    </div>
  ) : null;
}
