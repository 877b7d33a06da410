// What the players' commands take and answer: conversation audio and the media controls' record.

// Audio file bytes as the native side hands them over.
export type AudioBytes = ArrayBuffer | Uint8Array | ReadonlyArray<number>;

// What the system's media controls show for the playing session.
export interface MediaRecord {
  title: string;
  duration: number;
  position: number;
  rate: number;
  playing: boolean;
}
