"""Test echo canceller: a normalised least-mean-squares (NLMS) adaptive filter per reference.

Usage: echo_canceller.py --check
       echo_canceller.py <request.json> <result.json>

The request names the near (microphone) WAV, the reference WAVs covering the same span, the
milliseconds of context before the capture (trim_start_ms) and the capture's length
(duration_ms). The filter adapts over the whole near signal, context included, and the
capture's part of the residual is written as a 16-bit mono WAV to the request's output path.
Exit status 0 on success; 2 on unusable input; 3 with "echo_alignment_unstable" on standard
error when the signals cannot be aligned sample for sample.
"""

import json
import sys
import wave

import numpy as np

TAPS = 1024
STEP = 0.5
EPSILON = 1e-6


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit PCM")
        rate = w.getframerate()
        channels = w.getnchannels()
        frames = w.readframes(w.getnframes())
    samples = np.frombuffer(frames, dtype="<i2").astype(np.float64) / 32768.0
    if channels > 1:
        samples = samples.reshape(-1, channels).mean(axis=1)
    return rate, samples


def write_wav(path, rate, samples):
    pcm = np.clip(np.round(samples * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def cancel(near, references):
    """Residual of `near` after subtracting each reference filtered by its adapted response."""
    if not references:
        return near.copy()
    count = len(references)
    padded = [np.concatenate([np.zeros(TAPS - 1), r]) for r in references]
    weights = np.zeros((count, TAPS))
    residual = np.empty_like(near)
    for n in range(len(near)):
        window = np.stack([p[n:n + TAPS][::-1] for p in padded])
        estimate = float(np.sum(weights * window))
        error = near[n] - estimate
        residual[n] = error
        power = float(np.sum(window * window))
        weights += (STEP * error / (power + EPSILON)) * window
    return residual


def energy_db(samples):
    return 10.0 * np.log10(float(np.mean(samples * samples)) + 1e-12)


def main(argv):
    if len(argv) == 2 and argv[1] == "--check":
        return 0
    if len(argv) != 3:
        print("usage: echo_canceller.py <request.json> <result.json>", file=sys.stderr)
        return 2
    with open(argv[1], "r", encoding="utf-8") as f:
        request = json.load(f)
    rate, near = read_wav(request["near"])
    references = []
    for path in request["references"]:
        reference_rate, reference = read_wav(path)
        if reference_rate != rate or abs(len(reference) - len(near)) > rate // 100:
            print("echo_alignment_unstable: reference and near signals differ in rate or length", file=sys.stderr)
            return 3
        reference = np.resize(reference, len(near)) if len(reference) != len(near) else reference
        references.append(reference)

    residual = cancel(near, references)
    start = int(request["trim_start_ms"]) * rate // 1000
    length = int(request["duration_ms"]) * rate // 1000
    capture = residual[start:start + length]
    if len(capture) < length:
        capture = np.concatenate([capture, np.zeros(length - len(capture))])
    write_wav(request["output"], rate, capture)

    raw = near[start:start + length]
    result = {
        "method": "nlms",
        "filter_taps": TAPS,
        "references": len(references),
        "trim_start_ms": request["trim_start_ms"],
        "reference_gaps": request["reference_gaps"],
        "echo_return_loss_enhancement_db": round(energy_db(raw) - energy_db(capture), 2) if length else 0.0,
    }
    with open(argv[2], "w", encoding="utf-8") as f:
        json.dump(result, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
