// The workspace's error banner above the reader, with its dismiss button.
import { t } from "../i18n";
import { Button } from "../components/Button";

export function ErrorBanner({ text, onDismiss }: { text: string | null; onDismiss(): void }) {
  if (!text) return null;
  return (
    <div className="error-banner" role="alert">
      <span>{text}</span>
      <Button variant="link" onPress={onDismiss}>
        {t("Dismiss error")}
      </Button>
    </div>
  );
}
