"""Echo canceller: a partitioned-block frequency-domain NLMS filter per reference.

Usage: echo_canceller.py --check
       echo_canceller.py <request.json> <result.json>

The request names the near (microphone) WAV, the reference WAVs covering the same span, the
milliseconds of context before the capture (trim_start_ms) and the capture's length
(duration_ms). Each reference's echo path is modelled by a 1024-tap filter, adapted block by
block in the frequency domain (overlap-save, gradient constrained to the filter length, step
normalised per frequency by the references' power), so an eight-minute capture takes seconds
rather than the better part of an hour a per-sample filter in Python needs. The filter adapts
over the whole near signal, context included, and only while some reference is audible; the
capture's part of the residual is written as a 16-bit mono WAV to the request's output path.
Exit status 0 on success; 2 on unusable input; 3 with "echo_alignment_unstable" on standard
error when the signals cannot be aligned sample for sample. Needs numpy and speaker_audio.py
beside it.
"""

import json
import os
import sys
import wave

# One thread for the linear algebra, set before numpy loads it: a worker runs beside the engine's
# other work, and the products it makes are too small for OpenBLAS's threads to pay.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np

# No __pycache__ beside the workers: every file of a runtime folder is listed and checked.
sys.dont_write_bytecode = True
from speaker_audio import read_wav

BLOCK = 128                 # samples per block; the filter spans PARTITIONS blocks
PARTITIONS = 8
TAPS = BLOCK * PARTITIONS
STEP = 0.8
SMOOTHING = 0.9             # of the references' power per frequency
REGULARISATION = 2 * BLOCK * 1e-5
AUDIBLE = 1e-6              # mean square of a reference block below which nothing adapts (-60 dBFS)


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
    count, length = len(references), len(near)
    blocks = -(-length // BLOCK)
    wanted = np.zeros(blocks * BLOCK)
    wanted[:length] = near
    # One block of silence ahead of each reference: every frame is [previous block, block].
    far = np.zeros((count, (blocks + 1) * BLOCK))
    for i, reference in enumerate(references):
        far[i, BLOCK:BLOCK + length] = reference
    bins = BLOCK + 1
    spectra = np.zeros((count, PARTITIONS, bins), dtype=complex)   # newest partition first
    weights = np.zeros((count, PARTITIONS, bins), dtype=complex)
    power = np.zeros(bins)
    silence = np.zeros(BLOCK)
    residual = np.empty(blocks * BLOCK)
    for k in range(blocks):
        frame = far[:, k * BLOCK:(k + 2) * BLOCK]
        spectra[:, 1:] = spectra[:, :-1]
        spectra[:, 0] = np.fft.rfft(frame, axis=1)
        estimate = np.fft.irfft((weights * spectra).sum(axis=(0, 1)))[BLOCK:]
        error = wanted[k * BLOCK:(k + 1) * BLOCK] - estimate
        residual[k * BLOCK:(k + 1) * BLOCK] = error
        power = SMOOTHING * power + (1 - SMOOTHING) * (np.abs(spectra[:, 0]) ** 2).sum(axis=0)
        if float(np.mean(frame[:, BLOCK:] ** 2)) < AUDIBLE:
            continue
        error_spectrum = np.fft.rfft(np.concatenate([silence, error]))
        gradient = STEP * np.conj(spectra) * error_spectrum / (PARTITIONS * power + REGULARISATION)
        # Keep each partition's update to BLOCK taps: the second half would wrap around.
        taps = np.fft.irfft(gradient, axis=-1)
        taps[..., BLOCK:] = 0.0
        weights += np.fft.rfft(taps, axis=-1)
    return residual[:length]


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
    near, rate = read_wav(request["near"])
    references = []
    for path in request["references"]:
        reference, reference_rate = read_wav(path)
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
        "method": "pbfdaf-nlms",
        "filter_taps": TAPS,
        "references": len(references),
        "trim_start_ms": request["trim_start_ms"],
        "reference_gaps": request["reference_gaps"],
        "echo_return_loss_enhancement_db": round(energy_db(raw) - energy_db(capture), 2) if length else 0.0,
    }
    with open(argv[2], "w", encoding="utf-8") as f:
        json.dump(result, f, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
