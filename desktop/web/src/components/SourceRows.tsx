// Rows of recording sources in settings and setup.
import type { ReactNode } from "react";
import { t, useLanguage } from "../i18n";
import type { SourceRecord } from "../shared/sources";
import { Button } from "./Button";
import { Switch, SettingsRow } from "./Layout";
import { SourceLabel, useSourceName } from "./SourceLabel";

export function SourceRow({
  source,
  fallbackName,
  enabled,
  onEnabledChange,
  status,
  actions,
  isDisabled,
}: {
  source: SourceRecord;
  fallbackName?: string;
  enabled: boolean;
  onEnabledChange: (enabled: boolean) => void;
  status?: ReactNode;
  actions?: ReactNode;
  isDisabled?: boolean;
}) {
  const { name } = useSourceName(source, fallbackName);
  return (
    <SettingsRow
      label={<SourceLabel source={source} fallbackName={fallbackName} />}
      status={status}
      control={
        <>
          {actions}
          <Switch label={name} hideLabel isSelected={enabled} onChange={onEnabledChange} isDisabled={isDisabled} />
        </>
      }
    />
  );
}

export function AddSourceRow({ onAdd, pending, isDisabled, extra }: { onAdd: () => void; pending?: boolean; isDisabled?: boolean; extra?: ReactNode }) {
  useLanguage();
  return (
    <SettingsRow
      label={t("Add a source")}
      control={
        <>
          {extra}
          <Button onPress={onAdd} pending={pending} isDisabled={isDisabled}>
            {t("Add app")}
          </Button>
        </>
      }
    />
  );
}
