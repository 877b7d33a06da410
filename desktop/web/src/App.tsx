import { t, useLanguage } from "./i18n";

export function App() {
  useLanguage();
  return <main>{t("Zozovezor")}</main>;
}
