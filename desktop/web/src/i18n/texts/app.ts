import type { Texts } from "../index";

export const texts: Texts = {
  Zozovezor: { ja: "Zozovezor", en: "Zozovezor" },
};
