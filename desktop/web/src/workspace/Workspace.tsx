// The library and transcript workspace. Placeholder: the start-up gates hand over to it.
import { t, useLanguage } from "../i18n";
import { useConnection } from "../shared/connection";

export function Workspace() {
  useLanguage();
  const { connection } = useConnection();
  return (
    <main className="workspace" data-ready={connection !== null || undefined}>
      <div className="drag-region workspace-toolbar">
        <strong>{t("Zozovezor")}</strong>
      </div>
    </main>
  );
}
