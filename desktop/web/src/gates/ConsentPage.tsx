// The terms confirmation shown by the terms gate. This is the minimal working form (agree, with the
// initial diagnostics choice when asked); the welcome page and the document links build on it.
import { useRef, useState } from "react";
import { t, useLanguage } from "../i18n";
import { useFacade } from "../native/FacadeContext";
import { Button } from "../components/Button";
import { Checkbox, PageHeading, Switch } from "../components/Layout";
import { Notice } from "../components/Status";
import { currentTermsVersion } from "./terms";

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
  const inFlight = useRef(false);

  const accept = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    setFailed(false);
    try {
      if (!alreadyAccepted) {
        if (!facade.acceptServiceTerms) throw new Error("terms_storage_unavailable");
        const reply = await facade.acceptServiceTerms(currentTermsVersion, diagnosticChoice ? diagnostics : undefined);
        if (reply?.version !== currentTermsVersion) throw new Error("terms_version_mismatch");
      }
      onAccepted();
    } catch {
      setFailed(true);
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  const updated = acceptedVersion !== null && !diagnosticChoice;
  return (
    <main className="gate-page">
      <div className="gate-column">
        {updated ? (
          <PageHeading
            title={t("The terms have been updated")}
            description={t("We updated the explanation of the initial diagnostics choice. Your saved preferences and billing terms are unchanged.")}
          />
        ) : (
          <PageHeading title={t("Welcome to Zozovezor")} description={t("Record conversations and transcribe the parts you need later.")} />
        )}
        <section aria-label={t("Terms confirmation")} className="gate-column">
          {alreadyAccepted ? null : (
            <Checkbox isSelected={agreed} onChange={setAgreed}>
              {t("I agree to the Terms of Service and have read the Privacy Policy")}
            </Checkbox>
          )}
          {diagnosticChoice ? (
            <Switch label={t("Send diagnostic information")} isSelected={diagnostics} onChange={setDiagnostics} />
          ) : null}
          <Button
            variant="primary"
            fullWidth
            pending={saving}
            pendingLabel={t("Saving your agreement…")}
            isDisabled={!alreadyAccepted && !agreed}
            onPress={() => void accept()}
          >
            {t("Agree and continue")}
          </Button>
          {failed ? (
            <Notice title={t("Could not save your agreement.")}>
              {t("Your selections are saved on this screen. Select Agree and continue to try again.")}
            </Notice>
          ) : null}
        </section>
      </div>
    </main>
  );
}
