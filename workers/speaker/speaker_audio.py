"""Audio helpers shared by the speaker workers: reading 16-bit PCM WAV and a mel filter bank.

Each worker imports this module from its own folder, where the runtime lays it out beside them.
Needs numpy only.
"""
import io
import wave

import numpy as np


def read_wav(source):
    """(samples, rate) of a 16-bit PCM WAV given as a path or as its bytes: samples as floats in
    [-1, 1), channels averaged to one."""
    if isinstance(source, (bytes, bytearray)):
        source = io.BytesIO(source)
    with wave.open(source, "rb") as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        frames = w.readframes(w.getnframes())
    if width != 2:
        raise ValueError("only 16-bit PCM is supported")
    samples = np.frombuffer(frames, dtype="<i2").astype(np.float64) / 32768.0
    if channels > 1:
        samples = samples.reshape(-1, channels).mean(axis=1)
    return samples, rate


def mel_filters(rate, n_fft, n_mels):
    """Triangular filters from 60 Hz to 8 kHz (or half the rate), equally spaced in mel, as an
    (n_mels, n_fft // 2 + 1) matrix over the power spectrum."""
    def hz_to_mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    def mel_to_hz(m):
        return 700.0 * (10.0 ** (m / 2595.0) - 1.0)

    top = min(8000.0, rate / 2.0)
    points = mel_to_hz(np.linspace(hz_to_mel(60.0), hz_to_mel(top), n_mels + 2))
    bins = np.floor((n_fft + 1) * points / rate).astype(int)
    bank = np.zeros((n_mels, n_fft // 2 + 1))
    for i in range(n_mels):
        lo, mid, hi = bins[i], bins[i + 1], bins[i + 2]
        for k in range(lo, mid):
            bank[i, k] = (k - lo) / max(mid - lo, 1)
        for k in range(mid, hi):
            bank[i, k] = (hi - k) / max(hi - mid, 1)
    return bank
