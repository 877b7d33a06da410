// The price estimate of a cloud transcription: a status link that opens a popover with the details.
import { useEffect, useRef, useState } from "react";
import { Dialog, DialogTrigger, Popover } from "react-aria-components";
import { Button } from "../components/Button";
import { useFacade } from "../native/FacadeContext";
import { t, useLanguage } from "../i18n";
import { processingAccessChanged, useWindowEvent } from "../shared/windowEvents";
import { estimateKey, minutesText, moneyText, priceOf, type EstimateQuantities, type EstimateRequest, type ReferenceRates } from "./estimate";

const DEBOUNCE_MS = 600;

type State =
  | { key: string; kind: "pending" }
  | { key: string; kind: "unavailable" }
  | { key: string; kind: "done"; quantities: EstimateQuantities; base?: EstimateQuantities; rates: ReferenceRates; refining: boolean };

const ASSUMPTIONS: Record<string, string> = {
  analysis_unavailable: "Audio analysis is unavailable. The duration-based reference is shown.",
  before_speaker_filter: "This reference is before filtering by speaker.",
  before_echo_cancellation: "This reference is before removing playback audio from the microphone.",
};

export function PriceEstimate({ request, processingMode }: { request: EstimateRequest | null; processingMode?: string | null }) {
  useLanguage();
  const facade = useFacade();
  const [refresh, setRefresh] = useState(0);
  const [state, setState] = useState<State | null>(null);
  const refinements = useRef<Promise<unknown>>(Promise.resolve());
  useWindowEvent(processingAccessChanged, () => setRefresh((n) => n + 1));
  const usable = !!request && processingMode !== "byok";
  const key = request ? estimateKey(request, processingMode, refresh) : "";
  const latest = useRef(key);
  latest.current = key;
  const mode = request?.settings.cloud_asr_mode ?? "quality";

  useEffect(() => {
    if (!usable || !request) return;
    setState({ key, kind: "pending" });
    const timer = setTimeout(async () => {
      let rates: ReferenceRates;
      let first: EstimateQuantities;
      try {
        [rates, first] = await Promise.all([facade.billingReferenceRates(), facade.transcriptionEstimate(request, false)]);
      } catch {
        if (latest.current === key) setState({ key, kind: "unavailable" });
        return;
      }
      if (latest.current !== key) return;
      if (priceOf(first, rates, "quality") === null && priceOf(first, rates, "lite_ja") === null) {
        setState({ key, kind: "unavailable" });
        return;
      }
      const ongoing = request.input.kind === "recording" && request.input.end_ms > Date.now();
      setState({ key, kind: "done", quantities: first, rates, refining: !ongoing });
      if (ongoing) return;
      // Refinements run one at a time, in request order.
      const run = refinements.current.then(async () => {
        if (latest.current !== key) return;
        let refined: EstimateQuantities;
        try {
          refined = await facade.transcriptionEstimate(request, true);
        } catch {
          refined = { ...first, assumptions: [...new Set([...(first.assumptions ?? []), "analysis_unavailable"])] };
        }
        if (latest.current === key) setState({ key, kind: "done", quantities: refined, base: first, rates, refining: false });
      });
      refinements.current = run.catch(() => undefined);
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [usable, key]);

  if (!usable) return null;
  const current = state && state.key === key ? state : null;
  let priced: { quantities: EstimateQuantities; usd: number } | null = null;
  if (current?.kind === "done") {
    const usd = priceOf(current.quantities, current.rates, mode);
    if (usd !== null) priced = { quantities: current.quantities, usd };
    else if (current.base) {
      const base = priceOf(current.base, current.rates, mode);
      if (base !== null) priced = { quantities: current.base, usd: base };
    }
  }
  const label = !current || current.kind === "pending"
    ? t("Checking price estimate…")
    : !priced
      ? t("Price estimate unavailable")
      : t(priced.quantities.basis === "speech" ? "Estimated usage: about {0}" : "Duration-based estimate: about {0}", moneyText(priced.usd));
  const line = (operation: "asr" | "diarization", ms: number) => {
    if (!current || current.kind !== "done" || !isFinite(ms) || ms <= 0) return null;
    const usd = priceOf(operation === "asr" ? { asr_ms: ms, diarization_ms: 0 } : { asr_ms: 0, diarization_ms: ms }, current.rates, mode);
    if (usd === null) return null;
    return <p>{t(operation === "asr" ? "Transcription: {0} min · {1}" : "Speaker separation: {0} min · {1}", minutesText(ms), moneyText(usd))}</p>;
  };
  return (
    <DialogTrigger>
      <Button variant="link" className="price-estimate-link">
        <span role="status">{label}</span>
      </Button>
      <Popover className="popover price-estimate" placement="bottom start">
        <Dialog aria-label={t("Price estimate")}>
          <strong>{t("Price estimate")}</strong>
          {current?.kind === "done" && current.refining && priced ? <p className="muted">{t("Refining price estimate…")}</p> : null}
          <p>{t("Reference only; the actual charge may differ. Includes transcription and selected speaker separation. Monthly subscription, titles and summaries are not included.")}</p>
          {priced ? (
            <>
              <p>{t(priced.quantities.basis === "speech" ? "Estimated from speech detected on this Mac, with audio padding and short pauses." : "Based on the selected audio duration, without estimating silence reduction.")}</p>
              {line("asr", priced.quantities.asr_ms)}
              {line("diarization", priced.quantities.diarization_ms)}
              {(priced.quantities.assumptions ?? []).filter((a) => a in ASSUMPTIONS).map((a) => (
                <p key={a}>{t(ASSUMPTIONS[a])}</p>
              ))}
            </>
          ) : null}
          <p className="muted">{t("Capture overlaps are included. This is not a maximum charge or a budget reservation.")}</p>
          <Button variant="link" isDisabled={!current || current.kind === "pending"} onPress={() => setRefresh((n) => n + 1)}>
            {t("Refresh estimate")}
          </Button>
        </Dialog>
      </Popover>
    </DialogTrigger>
  );
}
