"""Speaker-embedding worker: the mean MFCCs of the voiced frames of a clip, centred.

Contract: with "--prepare" exit 0 when ready. Otherwise read one JSON request from standard
input, either {"speaker_name", "content_type", "wav_base64"} or {"requests": [...]}, and write
{"speaker_name", "model", "vector"} or {"embeddings": [...]} (in request order) to standard
output. Needs numpy and speaker_audio.py beside it.
"""
import base64
import json
import os
import sys

# One thread for the linear algebra, set before numpy loads it: a worker runs beside the engine's
# other work, and the products it makes are too small for OpenBLAS's threads to pay.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np

# No __pycache__ beside the workers: every file of a runtime folder is listed and checked.
sys.dont_write_bytecode = True
from speaker_audio import CENTER, N_MELS, SCALE, cepstral_dct, mel_filters, read_wav

MODEL = "mfcc-stats-1"


def frames_of(samples, rate):
    """25 ms Hamming frames every 10 ms, after pre-emphasis."""
    size, hop = int(0.025 * rate), int(0.010 * rate)
    if len(samples) < size:
        samples = np.pad(samples, (0, size - len(samples)))
    emphasised = np.append(samples[0], samples[1:] - 0.97 * samples[:-1])
    count = 1 + (len(emphasised) - size) // hop
    index = np.arange(size)[None, :] + hop * np.arange(count)[:, None]
    return emphasised[index] * np.hamming(size), size


def mfcc(samples, rate):
    frames, size = frames_of(samples, rate)
    n_fft = 1 << (size - 1).bit_length()
    power = np.abs(np.fft.rfft(frames, n_fft)) ** 2 / n_fft
    energy = np.log(power.sum(axis=1) + 1e-10)
    mel = np.log(power @ mel_filters(rate, n_fft, N_MELS).T + 1e-10)
    return mel @ cepstral_dct().T, energy


def voiced(energy):
    """Frames within 30 dB (natural log units) of the loudest ones."""
    if len(energy) == 0:
        return energy.astype(bool)
    loud = np.percentile(energy, 95)
    return energy > loud - 6.9


def embed(data):
    samples, rate = read_wav(data)
    ceps, energy = mfcc(samples, rate)
    keep = voiced(energy)
    if keep.sum() < 5:
        keep = np.ones(len(energy), dtype=bool)
    voice = (ceps[keep].mean(axis=0) - CENTER) / SCALE
    return [float(x) for x in voice]


def answer(request):
    wav = base64.b64decode(request["wav_base64"])
    return {"speaker_name": request["speaker_name"], "model": MODEL, "vector": embed(wav)}


def main(argv):
    if "--prepare" in argv[1:]:
        return 0
    request = json.load(sys.stdin)
    if "requests" in request:
        out = {"embeddings": [answer(r) for r in request["requests"]]}
    else:
        out = answer(request)
    json.dump(out, sys.stdout, separators=(",", ":"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
