// The native commands the players need, as optional methods so views run against partial facades.
import { invoke as invokePlugin } from "../native/bridge";
import { invoke } from "../native/contract";
import type { AudioBytes } from "./engine";

export interface PlayerFacade {
  transcriptAudio?(id: string, source: string, captureIndex: number): Promise<AudioBytes>;
  transcriptWaveform?(id: string, source: string, captureIndex: number): Promise<{ peaks: number[] }>;
  // Starts the page again in a fresh web process (the audio output of this one is lost); the new
  // page finds `renewal` in its session storage.
  renewAudioOutput?(renewal: string): Promise<void>;
}

export const desktopPlayerFacade: Required<PlayerFacade> = {
  transcriptAudio: (id, source, captureIndex) => invoke("transcript_audio", { id, source, captureIndex }),
  transcriptWaveform: (id, source, captureIndex) => invoke("transcript_waveform", { id, source, captureIndex }),
  renewAudioOutput: (renewal) => invokePlugin<void>("plugin:window|renew_web_process", { renewal }),
};
