#!/usr/bin/python3
"""Prints how the on-device speaker embedding scores voices against registrations, as the
identity rule sees them: a registration names a voice at a cosine of at least 0.45 (KNOWN), and
a voice heard again in a later capture takes an unknown speaker's label at 0.65 (PROTOTYPE).

Usage: scripts/speaker-score-table.py [--workers DIR] [--verbose]
       scripts/speaker-score-table.py --background [--workers DIR]

Each voice (espeak-ng voices of either sex and several accents, festival and flite voices, and
the readers of pocketsphinx-testdata) is registered from a 6-second sample of some sentences, as
`speaker add` cuts one, and heard again saying other sentences: at full band, over a telephone's
band (300-3400 Hz, 8 kHz), through AAC (64 kbit/s, decoded again to 16 kHz as an import is), and
under a steady noise 25 dB below the speech (pink noise and a fan's hum). The table gives, per
registration:

  same        the registered voice, other sentences, at full band
  phone       the same over the telephone band
  aac         the same through AAC
  noise       the same under the noise
  capture     the voice heard in two captures (other sentences in each): the prototype pass
  other       the highest score of any other voice (in any of the four), and which
  like        the highest score of the voices marked alike (one speaker through two synthesizers,
              variants of one espeak-ng voice), and which

and counts what the rule would get wrong: a registered voice missed (below KNOWN), another voice
named (at or above KNOWN; and how many of those are of the other sex, or like voices), a voice heard
again not recognised (below PROTOTYPE), another voice taken for a prototype (at or above PROTOTYPE).
--workers names the folder of the embedding worker (speaker_embedder.py and speaker_audio.py; the
checkout's by default), so that two versions can be compared. Inputs are made deterministically
and kept in a cache folder. Needs espeak-ng, sox, ffmpeg, festival (text2wave), flite and
pocketsphinx-testdata.

--background prints the worker's BACKGROUND_MEAN and BACKGROUND_TRANSFORM as they are made from
the background voices below (BACKGROUND_*): thirty espeak-ng voices that the table does not use,
and other languages' voices reading English, the festival and flite voices on sentences the table
does not use, and the pocketsphinx-testdata recordings; each voice in three pairs of sentences (the
recordings file by file), at full band, over the telephone band, through AAC and under the noise.
The transform puts each statistic on the scale of its spread over all clips, then scales them by
how they vary within a group (the four copies of one synthesized clip, or all the files of one
recorded reader, on one microphone) and, SENTENCES_WEIGHT times, within one voice's three pairs
of sentences, so that the band, the codec, the noise and the sentences said count for little
(WITHIN_FLOOR keeps the directions in which a group hardly varies from counting without bound),
then by how they vary over all clips (VOICES_FLOOR). The recorded readers
are therefore in both the background and the table; the espeak-ng voices of the table are not in
the background (though several of their variants are, in other languages and accents), and its
festival and flite voices are there only with other sentences.
"""
import argparse
import hashlib
import importlib.util
import io
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PS = "/usr/share/pocketsphinx/test/data/"
CACHE = os.path.join(tempfile.gettempdir(), "speaker-score-clips")
RATE = 16000
KNOWN = 0.45
PROTOTYPE = 0.65

# The registration's sentences, the two captures' sentences.
REGISTER = ["The quarterly review starts at nine in the morning on Monday, so please be on time.",
            "I will send the slides and the sales report before lunch today."]
HEARD = [["Could you tell me when the delivery truck is supposed to arrive at the warehouse?",
          "It should be there around four, unless the traffic on the bridge is bad again."],
         ["My sister moved to the coast last summer and she loves the quiet mornings there.",
          "I would love to visit sometime, maybe in the autumn when the tourists are gone."]]

# Voices: name, sex, how it speaks (a source kind and its argument), the person it is (one
# speaker through two synthesizers or two recordings: not another voice) and the voices it is
# like (variants of one espeak-ng voice of one sex: other voices, but near ones).
SYNTH = [
    ("en-us+m1", "m", "espeak", "en-us+m1", "", "en-us m"), ("en-us+m3", "m", "espeak", "en-us+m3", "", "en-us m"),
    ("en-us+m5", "m", "espeak", "en-us+m5", "", "en-us m"), ("en-us+m7", "m", "espeak", "en-us+m7", "", "en-us m"),
    ("en-us+f1", "f", "espeak", "en-us+f1", "", "en-us f"), ("en-us+f2", "f", "espeak", "en-us+f2", "", "en-us f"),
    ("en-us+f4", "f", "espeak", "en-us+f4", "", "en-us f"), ("en-gb", "m", "espeak", "en-gb", "", ""),
    ("en-gb-x-rp+f3", "f", "espeak", "en-gb-x-rp+f3", "", ""),
    ("en-gb-x-rp+m4", "m", "espeak", "en-gb-x-rp+m4", "", ""),
    ("en-gb-scotland+f5", "f", "espeak", "en-gb-scotland+f5", "", ""),
    ("en-029+m6", "m", "espeak", "en-029+m6", "", ""),
    ("festival kal", "m", "festival", "kal_diphone", "kal", "diphone"),
    ("festival ked", "m", "festival", "ked_diphone", "", "diphone"),
    ("festival slt", "f", "festival", "cmu_us_slt_arctic_hts", "slt", ""),
    ("flite kal", "m", "flite", "kal16", "kal", ""), ("flite awb", "m", "flite", "awb", "", ""),
    ("flite rms", "m", "flite", "rms", "", ""), ("flite slt", "f", "flite", "slt", "slt", ""),
]
LIBRI = "librivox/sense_and_sensibility_01_austen_64kb-0"
# Real readers: registration files, the two captures' files. The cards and goforward.raw sound
# like one man on one microphone, so they count as one person.
REAL = [
    ("reader (LibriVox)", "m", [LIBRI + "870.wav", LIBRI + "880.wav"], [[LIBRI + "890.wav", LIBRI + "920.wav"],
                                                                      [LIBRI + "930.wav"]], ""),
    ("reader (cards)", "m", ["cards/001.wav", "cards/002.wav", "cards/003.wav"],
     [["cards/004.wav"], ["cards/005.wav"]], "cards"),
    ("numbers.raw", "m", ["numbers.raw"], [["something.raw"], ["something.raw"]], ""),
]
PROBES = [("goforward.raw", "m", ["goforward.raw"], "cards"), ("tidigits", "m", ["tidigits/dhd.2934z.raw"], "")]
PHONE = ["sinc", "300-3400", "rate", "8000"]
HOW = ("full", "phone", "aac", "noise")

BACKGROUND_ESPEAK = ["en-us+m2", "en-us+m4", "en-us+m6", "en-us+m8", "en-us+f3", "en-us+f5", "en-gb-x-gbclan",
                     "en-gb-x-gbcwmd+m3", "en-us-nyc", "en-gb-scotland", "en-029", "en-gb-x-rp", "en-us",
                     "en-gb-x-rp+m7", "en-gb-scotland+f2", "en-us-nyc+f1", "en-029+f3", "de+m3", "fr+f2", "es",
                     "it+m5", "nl+f5", "pl+f4", "sv+m2", "pt+f1", "da+m4", "fi+f3", "hu+m6", "cs+f2", "ro+m1"]
BACKGROUND_OTHERS = [("festival", "kal_diphone"), ("festival", "ked_diphone"), ("festival", "cmu_us_slt_arctic_hts"),
                     ("flite", "kal16"), ("flite", "kal"), ("flite", "awb"), ("flite", "rms"), ("flite", "slt")]
BACKGROUND_TEXT = ["Our train leaves the station at half past seven, so we should pack tonight.",
                   "The garden needs water every evening when the summer is this dry and warm.",
                   "He said the new printer on the second floor prints faster than the old one.",
                   "Nobody expected the concert to sell out in less than ten minutes this year.",
                   "Write down the address, because the taxi driver might not know the street.",
                   "After the rain stopped, the children ran outside to play in the puddles."]
BACKGROUND_RECORDED = [[LIBRI + n + ".wav" for n in ("870", "880", "890", "920", "930")],
                       ["cards/00%d.wav" % n for n in range(1, 6)], ["numbers.raw", "something.raw"],
                       ["goforward.raw"], ["tidigits/dhd.2934z.raw"]]
WITHIN_FLOOR = 0.001
SENTENCES_WEIGHT = 3.0
VOICES_FLOOR = 0.08


def cached(key, make):
    out = os.path.join(CACHE, hashlib.sha256(key.encode()).hexdigest()[:20] + ".wav")
    if not os.path.exists(out):
        os.makedirs(CACHE, exist_ok=True)
        tmp = out + ".%d.tmp.wav" % os.getpid()
        make(tmp)
        os.replace(tmp, out)
    return out


def to_16k(source, out, raw=False, effects=()):
    fmt = ["-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1"] if raw else []
    subprocess.run(["sox", "-V1", "-R"] + fmt + [source, "-b", "16", "-r", str(RATE), "-c", "1", out] + list(effects),
                   check=True)


def spoken(kind, voice, text):
    """A 16 kHz mono WAV of one synthesizer saying `text`."""
    def make(out):
        said = out + ".said.wav"
        if kind == "espeak":
            subprocess.run(["espeak-ng", "-w", said, "-v", voice, text], check=True)
        elif kind == "flite":
            subprocess.run(["flite", "-voice", voice, "-t", text, "-o", said], check=True)
        else:
            subprocess.run(["text2wave", "-eval", "(voice_%s)" % voice, "-o", said], input=text.encode(),
                           check=True, stdout=subprocess.DEVNULL)
        to_16k(said, out)
        os.remove(said)
    return cached("\0".join((kind, voice, text)), make)


def recorded(name):
    return cached("file\0" + name, lambda out: to_16k(PS + name, out, raw=name.endswith(".raw")))


def samples_of(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def wav_bytes(samples, rate=RATE):
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.asarray(samples, dtype="<i2").tobytes())
    return buf.getvalue()


def joined(paths, gap_s=0.3):
    gap = np.zeros(int(gap_s * RATE), dtype=np.int16)
    parts = []
    for p in paths:
        parts += [samples_of(p), gap]
    return np.concatenate(parts[:-1])


def noisy(samples):
    """The clip with a steady noise 25 dB below its speech: pink noise (white noise of a fixed seed
    with its spectrum falling 3 dB an octave) and a 100 Hz hum with two harmonics, as a fan."""
    x = samples.astype(np.float64)
    loud = x[np.abs(x) > 0.05 * np.abs(x).max()]
    level = np.sqrt(np.mean(loud ** 2)) * 10 ** (-25 / 20)
    spectrum = np.fft.rfft(np.random.default_rng(25).standard_normal(len(x)))
    spectrum /= np.sqrt(np.maximum(np.arange(len(spectrum)), 1.0))
    noise = np.fft.irfft(spectrum, len(x))
    t = np.arange(len(x)) / RATE
    noise = noise / np.sqrt(np.mean(noise ** 2)) + sum(np.sin(2 * np.pi * 100 * h * t) / h for h in (1, 2, 3))
    noise *= level / np.sqrt(np.mean(noise ** 2))
    return np.clip(np.round(x + noise), -32768, 32767).astype(np.int16)


def through(samples, how):
    """The clip at full band, over the telephone band (8 kHz), through AAC, or under a steady
    noise: WAV bytes."""
    if how == "full":
        return wav_bytes(samples)
    if how == "noise":
        return wav_bytes(noisy(samples))

    def make(out):
        src = out + ".in.wav"
        with open(src, "wb") as f:
            f.write(wav_bytes(samples))
        if how == "phone":
            subprocess.run(["sox", "-V1", "-R", src, out] + PHONE, check=True)
        else:
            m4a = out + ".m4a"
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", src, "-c:a", "aac", "-b:a", "64k", m4a],
                           check=True)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", m4a, "-ar", str(RATE), "-ac", "1", "-f",
                            "wav", out], check=True)
            os.remove(m4a)
        os.remove(src)
    with open(cached(how + "\0" + hashlib.sha256(wav_bytes(samples)).hexdigest(), make), "rb") as f:
        return f.read()


class Voice:
    def __init__(self, name, sex, register, heard, person="", like=""):
        self.name, self.sex, self.person, self.like = name, sex, person, like
        # A 6-second registration sample, as `speaker add` cuts one from the start of a file.
        self.register = register[:6 * RATE] if register is not None else None
        self.heard = heard


def voices():
    out = []
    for name, sex, kind, voice, person, like in SYNTH:
        reg = joined([spoken(kind, voice, t) for t in REGISTER])
        heard = [joined([spoken(kind, voice, t) for t in h]) for h in HEARD]
        out.append(Voice(name, sex, reg, heard, person, like))
    for name, sex, reg, heard, person in REAL:
        out.append(Voice(name, sex, joined([recorded(f) for f in reg]),
                         [joined([recorded(f) for f in h]) for h in heard], person))
    for name, sex, files, person in PROBES:
        out.append(Voice(name, sex, None, [joined([recorded(f) for f in files])] * 2, person))
    return out


def load_worker(folder):
    sys.path.insert(0, folder)
    spec = importlib.util.spec_from_file_location("speaker_embedder_under_test",
                                                  os.path.join(folder, "speaker_embedder.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.path.remove(folder)
    return module


def background(worker):
    """The background's statistics in groups, each with the voice it is of: a synthesized clip's
    four copies (full band, telephone band, AAC, under noise), or those of all the files of one
    recorded reader."""
    def stats(samples):
        out = []
        for how in HOW:
            x, rate = worker.read_wav(through(samples, how))
            out.append(worker.features(x, rate))
        return out
    groups = []
    for kind, voice in [("espeak", v) for v in BACKGROUND_ESPEAK] + BACKGROUND_OTHERS:
        for k in (0, 2, 4):
            groups.append((voice, stats(joined([spoken(kind, voice, t) for t in BACKGROUND_TEXT[k:k + 2]]))))
    for files in BACKGROUND_RECORDED:
        groups.append((files[0], [x for f in files for x in stats(samples_of(recorded(f)))]))
    return groups


def background_constants(groups):
    """BACKGROUND_MEAN and BACKGROUND_TRANSFORM of the worker, as Python text."""
    clips = [np.array(c) for _, c in groups]
    voices = {}
    for voice, c in groups:
        voices.setdefault(voice, []).extend(c)
    every = np.concatenate(clips)
    mean = every.mean(axis=0)
    # Each statistic on the scale of its own spread first, so that the floors below weigh the
    # cepstra, the pitch and the spectrum's shape alike whatever their units.
    scale = every.std(axis=0) + 1e-9

    def within(sets):
        return sum(np.cov(((np.array(c) - mean) / scale).T, bias=True) * len(c) for c in sets) / len(every)
    values, vectors = np.linalg.eigh(within(clips) + SENTENCES_WEIGHT * within(voices.values()))
    to_within = vectors / np.sqrt(values + WITHIN_FLOOR * values.max())
    spread, axes = np.linalg.eigh(np.cov(((every - mean) / scale @ to_within).T))
    transform = (to_within @ (axes / np.sqrt(spread + VOICES_FLOOR * spread.max()))) / scale[:, None]

    def rows(values, indent):
        lines, line = [], ""
        for x in ("%.6g" % v for v in values):
            if line and len(indent) + len(line) + len(x) + 2 > 118:
                lines.append(line.rstrip())
                line = ""
            line += x + ", "
        return ("\n" + indent).join(lines + [line.rstrip(", ")])
    text = "BACKGROUND_MEAN = np.array([%s])\n" % rows(mean, " " * 28)
    text += "BACKGROUND_TRANSFORM = np.array([\n%s])\n" % "".join(
        "    [%s],\n" % rows(r, " " * 5) for r in transform)
    return text


def cosine(a, b):
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    na, nb = np.float32(np.sqrt(np.dot(a, a))), np.float32(np.sqrt(np.dot(b, b)))
    return float(np.dot(a, b) / (na * nb)) if na > 0 and nb > 0 and len(a) == len(b) else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", default=os.path.join(HERE, "..", "workers", "speaker"))
    parser.add_argument("--verbose", action="store_true", help="every voice's score against every registration")
    parser.add_argument("--background", action="store_true", help="print the worker's background constants")
    args = parser.parse_args()
    worker = load_worker(os.path.abspath(args.workers))
    if args.background:
        sys.stdout.write(background_constants(background(worker)))
        return
    embed = worker.embed
    print("model %s" % worker.MODEL)

    cast = voices()
    reg = {v.name: embed(wav_bytes(v.register)) for v in cast if v.register is not None}
    heard = {(v.name, how, k): embed(through(v.heard[k], how))
             for v in cast for how in HOW for k in (0, 1)}

    header = "%-20s %6s %6s %6s %6s %8s  %-30s %-30s" % ("registered", "same", "phone", "aac", "noise", "capture",
                                                          "other", "like")
    print(header)
    print("-" * len(header))
    faults = {"missed": [], "named": [], "other sex": [], "like": [], "not again": [], "taken": []}
    compared = 0
    for v in cast:
        if v.register is None:
            continue
        r = reg[v.name]
        same = [cosine(r, heard[(v.name, how, 0)]) for how in HOW]
        again = cosine(heard[(v.name, "full", 0)], heard[(v.name, "full", 1)])
        for how, s in zip(HOW, same):
            if s < KNOWN:
                faults["missed"].append("%s %s %.2f" % (v.name, how, s))
        if again < PROTOTYPE:
            faults["not again"].append("%s %.2f" % (v.name, again))
        other, like = (-2.0, ""), (-2.0, "")
        for o in cast:
            if o is v or (v.person and o.person == v.person):
                continue
            near = bool(v.like) and o.like == v.like
            for how in HOW:
                s = cosine(r, heard[(o.name, how, 0)])
                if args.verbose:
                    print("    %-20s %-6s %5.2f%s" % (o.name, how, s, " like" if near else ""))
                if near:
                    like = max(like, (s, "%s %s" % (o.name, how)))
                else:
                    other = max(other, (s, "%s %s" % (o.name, how)))
                compared += 1
                if s >= KNOWN:
                    faults["named"].append("%s names %s %s %.2f" % (v.name, o.name, how, s))
                    if o.sex != v.sex:
                        faults["other sex"].append("%s names %s %s %.2f" % (v.name, o.name, how, s))
                    if near:
                        faults["like"].append("%s names %s %s %.2f" % (v.name, o.name, how, s))
            p = cosine(heard[(v.name, "full", 0)], heard[(o.name, "full", 1)])
            if p >= PROTOTYPE:
                faults["taken"].append("%s / %s %.2f" % (v.name, o.name, p))
        like_text = "%5.2f %s" % (like[0], like[1][:24]) if like[1] else "-"
        print("%-20s %6.2f %6.2f %6.2f %6.2f %8.2f  %5.2f %-24s %s" % (v.name, *same, again, other[0],
                                                                        other[1][:24], like_text))
    print()
    print("%d registrations, %d voices heard against each (%d comparisons with another voice)"
          % (len(reg), len(cast) - 1, compared))
    checks = {"missed": "registered voice below %.2f" % KNOWN, "named": "another voice at %.2f or more" % KNOWN,
              "other sex": "... of them a voice of the other sex", "like": "... of them a like voice",
              "not again": "voice heard again below %.2f" % PROTOTYPE,
              "taken": "another voice at %.2f or more to a capture" % PROTOTYPE}
    for key, text in checks.items():
        print("%-44s %3d   %s" % (text, len(faults[key]), "; ".join(faults[key][:6])))


if __name__ == "__main__":
    main()
