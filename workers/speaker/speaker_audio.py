"""Audio helpers shared by the speaker workers: reading 16-bit PCM WAV, and the voice features
both the embedding worker and the diarizer make (a mel filter bank, the cepstral transform and the
centring of the cepstra), so that the two cannot drift apart.

Each worker imports this module from its own folder: the runtime lays it out beside the speaker
workers, and the engine writes it beside the speech measure's script, which it carries itself.
Needs numpy only.
"""
import numpy as np


def pcm_of(wav):
    """(samples, channels, rate) of a 16-bit PCM WAV held in the buffer `wav` (bytes, or a
    memoryview of a larger buffer): the samples little-endian 16-bit integers, channels
    interleaved, viewing `wav` itself rather than a copy of it. The chunks are walked as the wave
    module walks them, up to the data chunk; a data chunk cut short holds the whole frames that
    are there."""
    wav = memoryview(wav)
    if len(wav) < 12 or wav[0:4] != b"RIFF":
        raise ValueError("file does not start with RIFF id")
    if wav[8:12] != b"WAVE":
        raise ValueError("not a WAVE file")
    at, fmt = 12, None
    while at + 8 <= len(wav):
        name, size = bytes(wav[at:at + 4]), int.from_bytes(wav[at + 4:at + 8], "little")
        body = at + 8
        if name == b"fmt ":
            fields = wav[body:body + min(size, 16)]
            if len(fields) < 16:
                break
            tag, channels = int.from_bytes(fields[0:2], "little"), int.from_bytes(fields[2:4], "little")
            rate, bits = int.from_bytes(fields[4:8], "little"), int.from_bytes(fields[14:16], "little")
            if tag != 1:
                raise ValueError("unknown format: %r" % tag)
            fmt = channels, rate, bits
        elif name == b"data":
            if fmt is None:
                raise ValueError("data chunk before fmt chunk")
            channels, rate, bits = fmt
            if (bits + 7) // 8 != 2:
                raise ValueError("only 16-bit PCM is supported")
            if channels == 0 or rate == 0:
                raise ValueError("no channels or no sample rate")
            data = wav[body:min(len(wav), body + size)]
            whole = len(data) // (2 * channels) * 2 * channels
            return np.frombuffer(data[:whole], dtype="<i2"), channels, rate
        at = body + size + (size & 1)
    raise ValueError("fmt chunk and/or data chunk missing")


def read_pcm(source):
    """`pcm_of` a WAV given as a path or an open binary file (read whole), or as a buffer (read
    in place)."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return pcm_of(source)
    if hasattr(source, "read"):
        return pcm_of(source.read())
    with open(source, "rb") as f:
        return pcm_of(f.read())


def read_wav(source):
    """(samples, rate) of a 16-bit PCM WAV given as `read_pcm` takes it: samples as floats in
    [-1, 1), channels averaged to one."""
    pcm, channels, rate = read_pcm(source)
    samples = pcm.astype(np.float64) / 32768.0
    if channels > 1:
        samples = samples.reshape(-1, channels).mean(axis=1)
    return samples, rate


# The rate the workers analyse audio at (their models and bars were made at it); audio above it
# is brought to it in blocks of RESAMPLE_BLOCK seconds, each with RESAMPLE_CONTEXT seconds of its
# neighbours on either side.
ANALYSIS_RATE = 16000
RESAMPLE_BLOCK = 4
RESAMPLE_CONTEXT = 0.5


def at_analysis_rate(samples, rate):
    """The clip at ANALYSIS_RATE when it comes at a higher rate (a sample recorded at 44.1 or
    48 kHz, the recorder's 24 kHz), else as it is: frame lengths in samples, the pitch search's
    lags and the filters then fall where they did for the audio the workers' models and bars were
    made on, so that one voice reads alike whatever the rate of its file. Each block is resampled
    with its neighbours' context by cutting its spectrum at half the new rate, and the context
    is dropped, which keeps the cut's ringing at the block's edges out of the result. Whole and
    half seconds are whole samples at both rates."""
    if rate <= ANALYSIS_RATE or len(samples) == 0:
        return samples, rate
    block, context = RESAMPLE_BLOCK * rate, int(RESAMPLE_CONTEXT * rate)
    to_out = lambda n: int(round(n * ANALYSIS_RATE / rate))
    pieces = []
    for start in range(0, len(samples), block):
        low, high = max(0, start - context), min(len(samples), start + block + context)
        piece = samples[low:high]
        n, m = len(piece), max(1, to_out(high - low))
        spectrum = np.fft.rfft(piece)[:m // 2 + 1]
        out = np.fft.irfft(spectrum, m) * (m / n)
        first = to_out(start - low)
        pieces.append(out[first:first + to_out(min(block, len(samples) - start))])
    return np.concatenate(pieces), ANALYSIS_RATE


# The cepstra of a voice: N_CEPS cosines over the log energies of N_MELS mel filters from LOW_HZ
# to TOP_HZ, without the first (the level).
N_MELS = 32
N_CEPS = 16
LOW_HZ = 60.0
TOP_HZ = 8000.0

# Mean and spread of the cepstral means over a mix of synthetic voices: centring on them makes
# cosine similarity tell voices apart instead of measuring "speech".
CENTER = np.array([-7.991, -1.596, 13.831, -9.708, -8.928, -0.66, -11.971, 0.748,
                   -2.698, 3.151, -2.291, -1.686, 0.668, -0.731, -1.194, -1.449])
SCALE = np.array([6.53, 3.874, 4.546, 9.877, 5.562, 5.565, 5.194, 6.281,
                  3.252, 2.305, 4.533, 3.205, 2.399, 2.913, 2.295, 2.345])


def fine_peak(ac, lag, lo, hi):
    """The autocorrelation peak nearest each row's `lag` (`ac`: a row of lags 0..hi a frame), for a
    pitch finer than a whole sample of lag: climbed to from `lag` (half a period found need not be
    a peak itself), then placed between samples by a parabola through it and its neighbours.
    Returns the peak's whole lag (within lo..hi-1) and its lag between samples."""
    rows = np.arange(len(lag))
    peak = lag
    for _ in range(2):
        at = np.clip(peak, 1, hi - 1)
        step = np.where(ac[rows, at - 1] > ac[rows, at], -1, np.where(ac[rows, at + 1] > ac[rows, at], 1, 0))
        peak = np.clip(peak + step, lo, hi - 1)
    at = np.clip(peak, 1, hi - 1)
    before, top, after = ac[rows, at - 1], ac[rows, at], ac[rows, at + 1]
    bend = before - 2.0 * top + after
    shift = np.clip(np.where(bend < 0, 0.5 * (before - after) / np.where(bend < 0, bend, -1.0), 0.0), -0.5, 0.5)
    return peak, at + shift


def cepstral_dct():
    """The (N_CEPS, N_MELS) cosine transform from log mel energies to cepstra."""
    n = np.arange(N_MELS)
    return np.cos(np.pi / N_MELS * (n[None, :] + 0.5) * np.arange(1, N_CEPS + 1)[:, None])


def center_for(band):
    """CENTER as it reads over the filters of another band (low, top) in Hz: the mean voice's log
    mel energies that CENTER stands for, read at the centres of that band's filters and turned into
    cepstra again, so that the cepstra of audio that holds only that band centre as well."""
    low, top = band
    if (low, top) == (LOW_HZ, TOP_HZ):
        return CENTER
    # The log energies of the full band's filters, up to their mean (which no cepstrum holds).
    n = np.arange(N_MELS)
    k = np.arange(1, N_CEPS + 1)
    levels = (2.0 / N_MELS) * np.cos(np.pi / N_MELS * (n[:, None] + 0.5) * k[None, :]) @ CENTER
    # Where the centres of the band's filters fall among the full band's (in filter numbers).
    centres = mel_to_hz(np.linspace(hz_to_mel(low), hz_to_mel(top), N_MELS + 2))[1:-1]
    at = (hz_to_mel(centres) - hz_to_mel(LOW_HZ)) / (hz_to_mel(TOP_HZ) - hz_to_mel(LOW_HZ)) * (N_MELS + 1) - 1
    return cepstral_dct() @ np.interp(at, n, levels)


def hz_to_mel(f):
    return 2595.0 * np.log10(1.0 + f / 700.0)


def mel_to_hz(m):
    return 700.0 * (10.0 ** (m / 2595.0) - 1.0)


def mel_filters(rate, n_fft, n_mels, warp=None, band=None):
    """Triangular filters from 60 Hz (or the low end of `band`, (low, top) in Hz), equally spaced
    in mel, as an (n_mels, n_fft // 2 + 1) matrix over the power spectrum.

    Without `warp`, up to 8 kHz (or the top of `band`, or half the rate), each edge on the FFT bin
    at or below it. With `warp`, up to 0.95 of that, with every edge scaled by `warp` and left
    between the bins, so that scalings of a few percent still move every filter."""
    low, top = band or (LOW_HZ, TOP_HZ)
    top = min(top, rate / 2.0) if warp is None else min(0.95 * top, 0.475 * rate)
    edges = mel_to_hz(np.linspace(hz_to_mel(low), hz_to_mel(top), n_mels + 2))
    bank = np.zeros((n_mels, n_fft // 2 + 1))
    if warp is not None:
        edges = edges * warp
        freqs = np.fft.rfftfreq(n_fft, 1.0 / rate)
        for i in range(n_mels):
            lo, mid, hi = edges[i:i + 3]
            bank[i] = np.clip(np.minimum((freqs - lo) / (mid - lo), (hi - freqs) / (hi - mid)), 0.0, None)
        return bank
    bins = np.floor((n_fft + 1) * edges / rate).astype(int)
    for i in range(n_mels):
        lo, mid, hi = bins[i], bins[i + 1], bins[i + 2]
        for k in range(lo, mid):
            bank[i, k] = (k - lo) / max(mid - lo, 1)
        for k in range(mid, hi):
            bank[i, k] = (hi - k) / max(hi - mid, 1)
    return bank
