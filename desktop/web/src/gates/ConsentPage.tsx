// The terms gate's page: welcome (or updated terms), how the app works, the service documents and the
// consent form with the initial diagnostics choice when it is asked.
import { useRef, useState } from "react";
import { language, t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { Checkbox, PageHeading, SectionHeading } from "../components/Layout";
import { Notice } from "../components/Status";
import { ReelSymbol, Wordmark } from "../status/Brand";
import { LanguageSection } from "../settings/LanguageSection";
import { currentTermsVersion } from "./terms";
import { DocumentLink, DocumentViewer, ServiceDocumentLinks, documentTitle } from "../documents/ServiceDocuments";
import type { DocumentId } from "../documents/serviceDocuments";
import "./terms.css";

export interface ConsentPageProps {
  acceptedVersion: string | null;
  diagnosticChoice: boolean;
  onAccepted: () => void;
}

export function ConsentPage({ acceptedVersion, diagnosticChoice, onAccepted }: ConsentPageProps) {
  useLanguage();
  const facade = useFacade();
  const alreadyAccepted = acceptedVersion === currentTermsVersion;
  const [agreed, setAgreed] = useState(false);
  const [diagnostics, setDiagnostics] = useState(true);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const [viewing, setViewing] = useState<DocumentId | null>(null);
  const [linkFailed, setLinkFailed] = useState(false);
  const inFlight = useRef(false);
  const button = useRef<HTMLButtonElement>(null);

  const accept = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    setFailed(false);
    try {
      if (!alreadyAccepted) {
        const reply = await facade.acceptServiceTerms(currentTermsVersion, diagnosticChoice ? diagnostics : undefined);
        if (reply?.version !== currentTermsVersion) throw new Error("terms_version_mismatch");
      }
      onAccepted();
    } catch {
      setFailed(true);
      window.setTimeout(() => {
        if (!document.activeElement || document.activeElement === document.body) button.current?.focus();
      });
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  const updated = acceptedVersion !== null && !diagnosticChoice;
  const link = (id: DocumentId, text: string) => (
    <DocumentLink id={id} onOpen={setViewing}>
      {text}
    </DocumentLink>
  );
  return (
    <main className="gate-page consent-page">
      <div className="gate-column">
        <div className="consent-brand">
          <ReelSymbol size={36} />
          <Wordmark />
        </div>
        <LanguageSection form="onboarding" />
        {updated ? (
          <PageHeading
            title={t("The terms have been updated")}
            description={t("We updated the explanation of the initial diagnostics choice. Your saved preferences and billing terms are unchanged.")}
          />
        ) : (
          <PageHeading title={t("Welcome to Zozovezor")} description={t("Record conversations and transcribe the parts you need later.")} />
        )}
        {updated ? null : (
          <>
            <section aria-label={t("How Zozovezor works")}>
              <ol className="consent-steps">
                {(
                  [
                    ["Record", "Keep a recording of your conversation"],
                    ["Select", "Choose a section later"],
                    ["Transcribe", "Transcribe just what you need"],
                  ] as const
                ).map(([title, text], index) => (
                  <li key={title}>
                    <span className="consent-step-number" aria-hidden="true">
                      {index + 1}
                    </span>
                    <strong>{t(title)}</strong>
                    <span>{t(text)}</span>
                  </li>
                ))}
              </ol>
            </section>
            <SectionHeading title={t("Before you begin")} />
          </>
        )}
        <ServiceDocumentLinks compact />
        <section aria-label={t("Terms confirmation")} className="gate-column consent-form">
          {alreadyAccepted ? null : (
            <Checkbox isSelected={agreed} onChange={setAgreed}>
              {language() === "ja" ? (
                <>
                  {link("terms", "利用規約")}に同意し、{link("privacy", "プライバシーポリシー")}を確認しました
                </>
              ) : (
                <>
                  I agree to the {link("terms", documentTitle("terms"))} and have read the {link("privacy", documentTitle("privacy"))}
                </>
              )}
            </Checkbox>
          )}
          {diagnosticChoice ? (
            <section className="consent-diagnostics" aria-label={t("Help improve Zozovezor (optional)")}>
              <h3>{t("Help improve Zozovezor (optional)")}</h3>
              <Checkbox isSelected={diagnostics} onChange={setDiagnostics}>
                {t("Send diagnostic information")}
              </Checkbox>
              <dl>
                <dt>{t("Included")}</dt>
                <dd>{t("Errors, processing status, app and OS versions, and diagnostic identifiers")}</dd>
                <dt>{t("Excluded")}</dt>
                <dd>{t("Audio, transcript text, conversation names, and account information")}</dd>
              </dl>
              <p className="muted">{t("You can change this in Settings at any time.")}</p>
            </section>
          ) : null}
          <Button
            ref={button}
            variant="primary"
            fullWidth
            pending={saving}
            pendingLabel={t("Saving your agreement…")}
            isDisabled={!alreadyAccepted && !agreed}
            onPress={() => void accept()}
          >
            {t("Agree and continue")}
          </Button>
          <p className="muted">{t("You can open these documents in Settings at any time.")}</p>
          {failed ? (
            <Notice title={t("Could not save your agreement.")}>
              {t("Your selections are saved on this screen. Select Agree and continue to try again.")}
            </Notice>
          ) : null}
          {linkFailed ? <p role="alert">{t("Could not open the link. Try again.")}</p> : null}
        </section>
      </div>
      <DocumentViewer document={viewing} onDocument={setViewing} onClose={() => setViewing(null)} onFailure={() => setLinkFailed(true)} />
    </main>
  );
}
