// First-run setup. Placeholder until the setup questions are built: it says setup is needed and
// hands over once the stored state is complete.
import { t, useLanguage } from "../i18n";
import { PageHeading } from "../components/Layout";
import type { SetupState } from "./SetupGate";

export interface SetupWizardProps {
  stored: SetupState;
  onComplete: () => void;
}

export function SetupWizard(_props: SetupWizardProps) {
  useLanguage();
  return (
    <main className="gate-page">
      <div className="gate-column">
        <PageHeading title={t("Initial setup")} />
      </div>
    </main>
  );
}
