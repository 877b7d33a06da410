// Where a new transcription runs: this Mac or the cloud, the cloud's recognition mode (High quality or
// Lite) when the service offers Lite, and the lines saying where the audio goes.
import type React from "react";
import { Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { Button } from "../components/Button";
import { SegmentedChoice } from "../components/Layout";
import { Notice, PendingStatus } from "../components/Status";
import { t, useLanguage } from "../i18n";
import { cloudChoiceLabel, cloudDestinationText, type ProcessingMode } from "./processing";

export type CloudMode = "quality" | "lite_ja";

export interface ProcessingSectionProps {
  location: "local" | "cloud";
  lite: boolean;
  liteOffered: boolean;
  liteUsable: boolean;
  // The desktop's processing mode, as loaded.
  connection: { state: "pending" } | { state: "failed" } | { state: "done"; mode: ProcessingMode };
  onRetryConnection(): void;
  disabled: boolean;
  onChoose(location: "local" | "cloud", mode?: CloudMode): void;
  // Where the engine says these settings are processed, once it has answered.
  place?: "local" | "cloud" | "mixed" | null;
  // Shown under the choice (the price estimate).
  children?: React.ReactNode;
}

const placeTexts = {
  local: "processing.place.local",
  cloud: "processing.place.cloud",
  mixed: "processing.place.mixed",
} as const;

export function ProcessingSection(p: ProcessingSectionProps) {
  useLanguage();
  const liteShown = p.liteOffered || p.lite;
  const mark = (on: boolean) => (on ? " ✓" : "");
  return (
    <section className="nt-section nt-processing" aria-label={t("Processing location")}>
      <div className="nt-row">
        <span className="nt-field-label">{t("Processing location")}</span>
        <SegmentedChoice<"local" | "cloud">
          label={t("Processing location")}
          value={p.location}
          isDisabled={p.disabled}
          onChange={(location) => p.onChoose(location)}
          options={[
            { value: "local", label: t("This Mac") },
            { value: "cloud", label: t(cloudChoiceLabel(liteShown, p.lite)) },
          ]}
        />
        {liteShown ? (
          <MenuTrigger>
            <Button variant="secondary" isDisabled={p.disabled}>
              {t("Cloud transcription mode")} <span aria-hidden="true">▾</span>
            </Button>
            <Popover className="popover actions-menu" placement="bottom end" offset={6}>
              <Menu
                className="menu"
                aria-label={t("Cloud transcription mode")}
                autoFocus="first"
                disabledKeys={p.liteUsable ? [] : ["lite_ja"]}
                onAction={(id) => p.onChoose("cloud", id as CloudMode)}
              >
                <MenuItem id="quality" className="menu-item">
                  {t("High quality") + mark(p.location === "cloud" && !p.lite)}
                </MenuItem>
                <MenuItem id="lite_ja" className="menu-item">
                  {t("Lite (Japanese)") + mark(p.lite)}
                </MenuItem>
              </Menu>
            </Popover>
          </MenuTrigger>
        ) : null}
      </div>
      {p.place ? <p className="muted small nt-place">{t("Processing runs {0}.", t(placeTexts[p.place]))}</p> : null}
      {p.children}
      {p.location === "cloud" ? (
        p.connection.state === "pending" ? (
          <PendingStatus pending>{t("Checking processing connection…")}</PendingStatus>
        ) : p.connection.state === "failed" ? (
          <Notice tone="warning" actions={<Button variant="link" onPress={p.onRetryConnection}>{t("Retry connection details")}</Button>}>
            {t("Could not check connection details.")}
          </Notice>
        ) : null
      ) : null}
      {p.location === "cloud" && !p.lite && p.connection.state !== "pending" ? (
        <p className="muted small nt-destination">{t(cloudDestinationText(p.connection.state === "done" ? p.connection.mode : null))}</p>
      ) : null}
    </section>
  );
}
