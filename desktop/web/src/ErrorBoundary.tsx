// A render failure replaces the whole interface with one alert (there is no retry) and is reported.
import { Component, type ReactNode } from "react";
import { t } from "./i18n";
import { reportError } from "./native/errorReporter";

export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    reportError("ui_exception", error);
  }

  render() {
    if (this.state.failed) {
      return (
        <main className="crash">
          <div role="alert" className="notice" data-tone="error">
            {t("The app encountered an error. Please restart it.")}
          </div>
        </main>
      );
    }
    return this.props.children;
  }
}
