// Look-ahead peak limiter: the output is the input delayed by d samples, times one gain for both
// channels that is already down when a peak over 0.98 arrives, so nothing leaves above 0.98.

const CEILING = 0.98;

export class Limiter {
  private readonly delay: number;
  private readonly size: number;
  private readonly left: Float32Array;
  private readonly right: Float32Array;
  // Monotonic queue (decreasing peaks) over the last d + 1 frames, as a ring of size d + 1.
  private readonly peaks: Float32Array;
  private readonly frames: Float64Array;
  private head = 0;
  private count = 0;
  private frame = 0;
  private gain = 1;
  private readonly release: number;

  constructor(sampleRate: number, lookaheadSeconds: number) {
    this.delay = Math.max(0, Math.ceil(sampleRate * lookaheadSeconds));
    this.size = this.delay + 1;
    this.left = new Float32Array(this.size);
    this.right = new Float32Array(this.size);
    this.peaks = new Float32Array(this.size);
    this.frames = new Float64Array(this.size);
    this.release = 1 - Math.exp(-1 / (0.08 * sampleRate));
  }

  get delayFrames(): number {
    return this.delay;
  }

  // Processes one block; missing inputs are silence. Output arrays may be the same length or longer.
  process(inLeft: Float32Array | undefined, inRight: Float32Array | undefined, outLeft: Float32Array, outRight: Float32Array | undefined): void {
    const frames = outLeft.length;
    const size = this.size;
    for (let i = 0; i < frames; i++) {
      let l = inLeft ? inLeft[i] : 0;
      let r = inRight ? inRight[i] : l;
      if (!Number.isFinite(l)) l = 0;
      if (!Number.isFinite(r)) r = 0;
      const f = this.frame++;
      const peak = Math.max(Math.abs(l), Math.abs(r));
      while (this.count > 0 && this.peaks[(this.head + this.count - 1) % size] <= peak) this.count--;
      const tail = (this.head + this.count) % size;
      this.peaks[tail] = peak;
      this.frames[tail] = f;
      this.count++;
      while (this.frames[this.head] <= f - size) {
        this.head = (this.head + 1) % size;
        this.count--;
      }
      const maximum = this.peaks[this.head];
      const target = maximum > CEILING ? CEILING / maximum : 1;
      if (target < this.gain) this.gain = target;
      else this.gain += (target - this.gain) * this.release;

      const slot = f % size;
      this.left[slot] = l;
      this.right[slot] = r;
      const delayed = (f + 1) % size; // frame f - d
      outLeft[i] = this.left[delayed] * this.gain;
      if (outRight) outRight[i] = this.right[delayed] * this.gain;
    }
  }
}
