#!/usr/bin/python3
"""Prints how the on-device speaker embedding scores voices against registrations, as the
identity rule sees them: a registration names a voice at a cosine of at least 0.45 (KNOWN), and
a voice heard again in a later capture takes an unknown speaker's label at 0.65 (PROTOTYPE).

Usage: scripts/speaker-score-table.py [--workers DIR] [--verbose] [--held-out] [--fresh] [--women]
       [--men] [--words] [--people]
       scripts/speaker-score-table.py --background [--workers DIR] [--seed N]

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
pocketsphinx-testdata. --held-out counts the same for HELD_OUT, voices that the background was not
made from, against each other (the voicing's clarity, and HIGH_PITCH and CLIP_VOICES_FLOOR,
were weighed with their counts in view; the settings before the clarity were made without them). --fresh does so for FRESH, voices chosen
after the settings and kept from every choice: a check that the table was not tuned to, not a
measure to tune by. --women does so for WOMEN, women's voices in pairs of one language, a set to
tune how women are told apart by, and --men for MEN, men's voices likewise. --words does so for
real people of eleven languages saying words one at a time (the diarizer sweep's word lists,
from ktuberling-data), a set first run on the worker as it stood. --people does so for the four real
people of the diarizer sweep's prompts (asterisk-core-sounds), whole sentences, each registered from
three prompts and heard saying two others: a set first run on the worker as it stood.

--background prints the worker's constants as they are made from
the background voices below (BACKGROUND_*): thirty espeak-ng voices that the table does not use,
and other languages' voices reading English, the festival and flite voices on sentences the table
does not use, and the pocketsphinx-testdata recordings; each voice in three pairs of sentences (the
recordings file by file), at full band, over the telephone band, through AAC and under the noise.
The transform puts each statistic on the scale of its spread over all clips, then scales them by
how they vary within a group (the four copies of one synthesized clip, or all the files of one
recorded reader, on one microphone) and, SENTENCES_WEIGHT times, within one voice's three pairs
of sentences, so that the band, the codec, the noise and the sentences said count for little
(WITHIN_FLOOR keeps the directions in which a group hardly varies from counting without bound),
then by how they vary over all clips (VOICES_FLOOR). There are two: CLIP_TRANSFORM for the clip
statistics (CLIP_*), and BACKGROUND_TRANSFORM for the frames' statistics against a mixture of
FRAME_COMPONENTS (UBM_*, made from FRAME_SAMPLE frames of every background clip) beside the clip
statistics, keeping EMBEDDING_SIZE directions. --seed draws the frame model's sample of frames
and its first components at another seed than FRAME_SEED: the worker's constants are made at
FRAME_SEED, and a score that moves by more than a change would bring with the seed alone tells
nothing of that change. HUB_VOICES holds each background voice's frames' view (those of
BACKGROUND_HIGH as well), from which the worker draws a clip's view away where it is crowded. The clip transform
is made with BACKGROUND_HIGH as well: women's voices of the background at a higher pitch
(HIGH_PITCH), each a voice of its own. The recorded readers
are therefore in both the background and the table; the espeak-ng voices of the table are not in
the background (though several of their variants are, in other languages and accents), and its
festival and flite voices are there only with other sentences.
"""
import argparse
import base64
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
# Women's voices of the background again at a higher pitch, 220-260 Hz: without them the
# background's women lie at 220 Hz or below, and the clip statistics of women above it (a
# harmonic every 240 Hz samples the spectrum more sparsely) share a direction that the clip
# transform has never seen spread, so that any two such women scored alike. Only the clip
# transform is made with them; the frames' model and transform keep the background above (made
# with them too, they drew men of like formants closer).
BACKGROUND_HIGH = ["en-us+f3", "en-us+f5", "en-gb-scotland+f2", "en-us-nyc+f1", "en-029+f3", "fr+f2", "nl+f5",
                   "pl+f4", "pt+f1", "fi+f3", "cs+f2"]
HIGH_PITCH = 70
BACKGROUND_RECORDED = [[LIBRI + n + ".wav" for n in ("870", "880", "890", "920", "930")],
                       ["cards/00%d.wav" % n for n in range(1, 6)], ["numbers.raw", "something.raw"],
                       ["goforward.raw"], ["tidigits/dhd.2934z.raw"]]
# Held-out voices, in no background (the clarity's width and share were chosen with their counts in
# view, no setting before them): espeak-ng voices of other languages
# reading English, each at a pitch (-p) and speed (-s) of its own; two pairs are one voice at two
# pitches (like voices).
HELD_OUT = [("el+m1", "m", 50, 175, ""), ("tr+f2", "f", 60, 160, "tr f2"), ("tr+f2", "f", 40, 160, "tr f2"),
            ("ru+m2", "m", 35, 170, "ru m2"), ("ru+m2", "m", 65, 170, "ru m2"), ("sk+f1", "f", 50, 150, ""),
            ("hr+m5", "m", 45, 190, ""), ("nb+f4", "f", 70, 175, ""), ("ca+m6", "m", 40, 165, ""),
            ("bg+f5", "f", 55, 180, ""), ("lv+m3", "m", 30, 155, ""), ("is+m7", "m", 50, 175, ""),
            ("af+f3", "f", 60, 170, ""), ("eo+m4", "m", 50, 200, ""), ("sl+f2", "f", 40, 160, ""),
            ("mk+m8", "m", 55, 165, ""), ("et+m1", "m", 50, 140, ""), ("lt+Andy", "m", 50, 170, ""),
            ("sq+Annie", "f", 50, 170, ""), ("id+m6", "m", 60, 180, ""), ("sw+f1", "f", 75, 185, "")]
# Fresh voices, chosen after every setting here was made and used for none: espeak-ng variants
# and languages that no other set uses (several of them Klatt voices or variants that set voicing,
# tone, breath or flutter), each at a pitch and speed of its own. Like voices: Mario and Michael,
# Hugo and Miguel (variants that share most of their formant settings), rob and robert, steph2
# and steph3, and one voice at two pitches. espeak-ng ignores a variant given to en-gb itself
# ("en-gb+ed" is en-gb), so the British variants here are given to its accents.
FRESH = [("en+Mario", "m", 50, 170, "mario"), ("en+Michael", "m", 50, 170, "mario"), ("en+Hugo", "m", 45, 165, "hugo"),
         ("en+miguel", "m", 55, 175, "hugo"), ("en-us+rob", "m", 50, 175, "rob"), ("en-us+robert", "m", 45, 165, "rob"),
         ("en+quincy", "m", 50, 160, ""), ("en+paul", "m", 55, 170, ""), ("en-gb-x-rp+ed", "m", 50, 180, ""),
         ("en-gb-x-gbcwmd+gustave", "m", 45, 170, ""), ("en-us+klatt3", "m", 50, 175, ""), ("en+edward", "m", 50, 165, ""),
         ("en-us+Storm", "m", 40, 170, ""), ("en+Denis", "m", 50, 175, ""), ("en-us+Gene", "m", 55, 165, ""),
         ("en+Lee", "m", 50, 170, ""), ("en+Andrea", "f", 50, 175, ""), ("en-us+aunty", "f", 50, 165, ""),
         ("en-gb-scotland+belinda", "f", 55, 170, ""), ("en+grandma", "f", 50, 160, ""), ("en+steph2", "f", 50, 170, "steph"),
         ("en+steph3", "f", 55, 180, "steph"), ("cy+f2", "f", 50, 165, ""), ("ga+f4", "f", 60, 170, ""),
         ("hi+f1", "f", 45, 175, ""), ("vi+f5", "f", 55, 170, "vi f5"), ("vi+f5", "f", 75, 170, "vi f5"),
         ("eu+m2", "m", 50, 170, ""), ("ka+m7", "m", 40, 165, ""), ("ms+m3", "m", 60, 180, ""),
         ("gd+m8", "m", 50, 155, ""), ("ta+f3", "f", 50, 175, "")]
# Women, for tuning how women's voices are told apart: espeak-ng's women's variants in languages
# that no other set gives a woman, in pairs and threes of one language, each at a pitch and speed
# of its own, those of a language near each other. No set above holds these. Like voices: one
# variant in two languages, and linda and belinda, f4 and aunty, f2 and f5 (variants that share
# their formant settings).
WOMEN = [("de+Alicia", "f", 50, 170, "Alicia"), ("de+Annie", "f", 55, 175, "Annie"), ("de+f3", "f", 45, 165, "f3"),
         ("es+Andrea", "f", 50, 175, "Andrea"), ("es+anika", "f", 45, 170, "anika"), ("es+f1", "f", 55, 180, "f1"),
         ("it+Annie", "f", 50, 165, "Annie"), ("it+linda", "f", 55, 170, "linda"), ("it+f5", "f", 45, 175, "f2 f5"),
         ("sv+anika", "f", 55, 165, "anika"), ("sv+Alicia", "f", 50, 180, "Alicia"),
         ("da+Andrea", "f", 45, 170, "Andrea"), ("da+f4", "f", 50, 165, "f4"), ("hu+aunty", "f", 50, 175, "f4"),
         ("hu+Annie", "f", 45, 170, "Annie"), ("ro+steph", "f", 50, 170, "steph"), ("ro+f2", "f", 55, 175, "f2 f5"),
         ("ru+Alicia", "f", 55, 170, "Alicia"), ("ru+Andrea", "f", 50, 165, "Andrea"),
         ("el+belinda", "f", 50, 170, "linda"), ("el+anika", "f", 60, 175, "anika"),
         ("nl+Annie", "f", 50, 175, "Annie"), ("nl+grandma", "f", 45, 165, "grandma"),
         ("hr+Andrea", "f", 55, 180, "Andrea"), ("hr+steph", "f", 50, 170, "steph")]
# Men, for tuning how men's voices are told apart: espeak-ng's men's variants in languages that
# no other set gives a man, in pairs and threes of one language, each at a pitch and speed of its
# own, several pairs of a language at a near pitch. No set above holds these in these languages.
# Like voices: one variant in two languages, and Diogo, Henrique and michel, adam, benjamin and
# caleb (Klatt voices of the default formants), Nguyen and m8 (variants that share their formant
# settings).
MEN = [("fr+michel", "m", 50, 170, "michel"), ("fr+m3", "m", 55, 175, "m3"), ("fr+john", "m", 45, 165, "john"),
       ("pt+Diogo", "m", 50, 175, "michel"), ("pt+Henrique", "m", 45, 170, "michel"), ("pt+pedro", "m", 55, 165, "pedro"),
       ("nl+adam", "m", 50, 170, "adam"), ("nl+m4", "m", 55, 180, "m4"),
       ("pl+benjamin", "m", 50, 175, "adam"), ("pl+marcelo", "m", 45, 170, "marcelo"),
       ("fi+kaukovalta", "m", 50, 165, "kaukovalta"), ("fi+m7", "m", 55, 175, "m7"),
       ("sk+Nguyen", "m", 50, 175, "m8"), ("sk+m2", "m", 55, 170, "m2"),
       ("bg+announcer", "m", 50, 165, "announcer"), ("bg+m1", "m", 55, 175, "m1"), ("bg+sandro", "m", 45, 170, "sandro"),
       ("tr+pablo", "m", 50, 170, "pablo"), ("tr+caleb", "m", 45, 175, "adam"),
       ("nb+RicishayMax", "m", 50, 170, "RicishayMax"), ("nb+m6", "m", 50, 180, "m6"),
       ("sl+Marco", "m", 50, 170, "Marco"), ("sl+m8", "m", 45, 165, "m8"),
       ("af+pablo", "m", 55, 175, "pablo"), ("af+m4", "m", 50, 170, "m4"),
       ("sq+michel", "m", 45, 170, "michel"), ("sq+john", "m", 50, 175, "john")]
CLIP_WITHIN_FLOOR = 0.001
CLIP_SENTENCES_WEIGHT = 3.0
# A share of the largest spread over all clips, which the women at a higher pitch (BACKGROUND_HIGH)
# widen: 0.08 before them.
CLIP_VOICES_FLOOR = 0.06
FRAME_COMPONENTS = 16
FRAME_SAMPLE = 200
FRAME_SEED = 1
EMBEDDING_SIZE = 144
WITHIN_FLOOR = 0.003
SENTENCES_WEIGHT = 10.0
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


def spoken_at(voice, pitch, speed, text):
    """A 16 kHz mono WAV of an espeak-ng voice saying `text` at its own pitch and speed."""
    def make(out):
        said = out + ".said.wav"
        subprocess.run(["espeak-ng", "-w", said, "-v", voice, "-p", str(pitch), "-s", str(speed), text], check=True)
        to_16k(said, out)
        os.remove(said)
    return cached("\0".join(("espeak-ps", voice, str(pitch), str(speed), text)), make)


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
    """The background's cepstra and clip statistics in groups, each with the voice it is of: a
    synthesized clip's four copies (full band, telephone band, AAC, under noise), or those of all
    the files of one recorded reader. Second, the groups of BACKGROUND_HIGH's voices at
    HIGH_PITCH, each taken as a voice of its own."""
    def stats(samples):
        out = []
        for how in HOW:
            x, rate = worker.read_wav(through(samples, how))
            out.append(worker.clip_statistics(x, rate))
        return out
    groups = []
    for kind, voice in [("espeak", v) for v in BACKGROUND_ESPEAK] + BACKGROUND_OTHERS:
        for k in (0, 2, 4):
            groups.append((voice, stats(joined([spoken(kind, voice, t) for t in BACKGROUND_TEXT[k:k + 2]]))))
    for files in BACKGROUND_RECORDED:
        groups.append((files[0], [x for f in files for x in stats(samples_of(recorded(f)))]))
    high = []
    for voice in BACKGROUND_HIGH:
        for k in (0, 2, 4):
            high.append(("%s -p%d" % (voice, HIGH_PITCH),
                         stats(joined([spoken_at(voice, HIGH_PITCH, 175, t) for t in BACKGROUND_TEXT[k:k + 2]]))))
    return groups, high


def mixture(worker, x):
    """A diagonal Gaussian mixture of FRAME_COMPONENTS over the frames `x`: k-means from components
    drawn at a fixed seed, then expectation-maximisation."""
    rng = np.random.default_rng(FRAME_SEED)
    means = x[rng.choice(len(x), FRAME_COMPONENTS, replace=False)].copy()
    for _ in range(8):
        nearest = np.argmin(-2 * x @ means.T + (means * means).sum(axis=1), axis=1)
        for k in range(FRAME_COMPONENTS):
            if (nearest == k).sum() > 5:
                means[k] = x[nearest == k].mean(axis=0)
    variances, weights = np.tile(x.var(axis=0), (FRAME_COMPONENTS, 1)), np.full(FRAME_COMPONENTS, 1.0 / FRAME_COMPONENTS)
    floor = 0.01 * x.var(axis=0)
    for _ in range(25):
        shares = worker.posteriors(x, weights, means, variances)
        count = shares.sum(axis=0) + 1e-9
        weights, means = count / len(x), shares.T @ x / count[:, None]
        variances = np.maximum(shares.T @ (x * x) / count[:, None] - means * means, floor)
    return weights, means, variances


def projection(groups, within_floor, sentences_weight, voices_floor, size=None):
    """The mean of the background's statistics and the transform that whitens them: each statistic
    on the scale of its spread over all clips, then scaled by how they vary within a group and,
    `sentences_weight` times, within one voice's sentences (`within_floor` keeps the directions in
    which a group hardly varies from counting without bound), then by how they vary over all clips
    (`voices_floor`), keeping the `size` directions of the most spread if given."""
    clips = [np.array(c) for _, c in groups]
    voices = {}
    for voice, c in groups:
        voices.setdefault(voice, []).extend(c)
    every = np.concatenate(clips)
    mean = every.mean(axis=0)
    # Each statistic on the scale of its own spread first, so that the floors below weigh the
    # frame statistics, the cepstra, the pitch and the spectrum's shape alike whatever their units.
    scale = every.std(axis=0) + 1e-9

    def within(sets):
        return sum(np.cov(((np.array(c) - mean) / scale).T, bias=True) * len(c) for c in sets) / len(every)
    values, vectors = np.linalg.eigh(within(clips) + sentences_weight * within(voices.values()))
    to_within = vectors / np.sqrt(values + within_floor * values.max())
    spread, axes = np.linalg.eigh(np.cov(((every - mean) / scale @ to_within).T))
    if size:
        spread, axes = spread[-size:], axes[:, -size:]
    return mean, (to_within @ (axes / np.sqrt(spread + voices_floor * spread.max()))) / scale[:, None]


def background_constants(worker, groups, high):
    """The worker's CLIP_MEAN and CLIP_TRANSFORM (from `groups` and `high`), its frame model
    (UBM_*), BACKGROUND_MEAN and BACKGROUND_TRANSFORM (from `groups` alone) and HUB_VOICES (from
    both), as Python text."""
    clip_mean, clip_transform = projection([(voice, [stats for _, stats, _, _ in c]) for voice, c in groups + high],
                                           CLIP_WITHIN_FLOOR, CLIP_SENTENCES_WEIGHT, CLIP_VOICES_FLOOR)
    rng = np.random.default_rng(FRAME_SEED)
    frames = np.concatenate([ceps[rng.choice(len(ceps), min(FRAME_SAMPLE, len(ceps)), replace=False),
                                  :worker.FRAME_COEFFS] for _, c in groups for ceps, _, _, _ in c])
    model = mixture(worker, frames)
    # Each clip's frame statistics beside its clip statistics, made once for the transform and the views.
    statistics = [(voice, [np.concatenate([worker.frame_statistics(ceps, *model), stats]) for ceps, stats, _, _ in c])
                  for voice, c in groups + high]
    mean, transform = projection(statistics[:len(groups)], WITHIN_FLOOR, SENTENCES_WEIGHT, VOICES_FLOOR,
                                 EMBEDDING_SIZE)
    # Each background voice's frames' view (BACKGROUND_HIGH's voices too, each a voice of its own):
    # the mean over its clips of their unit views, of unit length.
    views = {}
    for voice, clips in statistics:
        views.setdefault(voice, []).extend(worker.unit((x - mean) @ transform) for x in clips)
    hubs = np.array([worker.unit(np.mean(v, axis=0)) for v in views.values()])

    def rows(values, indent):
        lines, line = [], ""
        for x in ("%.6g" % v for v in np.ravel(values)):
            if line and len(indent) + len(line) + len(x) + 2 > 118:
                lines.append(line.rstrip())
                line = ""
            line += x + ", "
        return ("\n" + indent).join(lines + [line.rstrip(", ")])

    def matrix(name, values):
        return "%s = np.array([\n%s])\n" % (name, "".join("    [%s],\n" % rows(r, " " * 5) for r in values))
    weights, means, variances = model
    text = "# Made by scripts/speaker-score-table.py --background.\n"
    text += "CLIP_MEAN = np.array([%s])\n" % rows(clip_mean, " " * 22)
    text += matrix("CLIP_TRANSFORM", clip_transform)
    text += "UBM_WEIGHTS = np.array([%s])\n" % rows(weights, " " * 24)
    text += matrix("UBM_MEANS", means) + matrix("UBM_VARIANCES", variances)
    text += "BACKGROUND_MEAN = np.array([%s])\n" % rows(mean, " " * 28)
    # The transform and the voices' views as little-endian float32, which the worker decodes at once
    # rather than parsing as text.

    def packed(name, values):
        data = base64.b64encode(values.astype("<f4").tobytes()).decode()
        return "%s = np.frombuffer(base64.b64decode(\n%s), dtype=\"<f4\").reshape(%d, %d).astype(np.float64)\n" % (
            name, "\n".join('    "%s"' % data[i:i + 110] for i in range(0, len(data), 110)), *values.shape)
    text += "# %d statistics to %d numbers, as little-endian float32.\n" % transform.shape
    text += packed("BACKGROUND_TRANSFORM", transform)
    text += "# The frames' views of %d background voices, as little-endian float32.\n" % len(hubs)
    text += packed("HUB_VOICES", hubs)
    return text


def cosine(a, b):
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    na, nb = np.float32(np.sqrt(np.dot(a, a))), np.float32(np.sqrt(np.dot(b, b)))
    return float(np.dot(a, b) / (na * nb)) if na > 0 and nb > 0 and len(a) == len(b) else 0.0


def held_out(embed, voices=HELD_OUT, title="held out"):
    """The held-out (or fresh) voices' counts: each registered, heard in the four ways and in two
    captures."""
    cast = []
    for voice, sex, p, s, like in voices:
        reg = joined([spoken_at(voice, p, s, t) for t in REGISTER])[:6 * RATE]
        heard = [joined([spoken_at(voice, p, s, t) for t in h]) for h in HEARD]
        cast.append(("%s -p%d -s%d" % (voice, p, s), sex, like, embed(wav_bytes(reg)),
                     {how: embed(through(heard[0], how)) for how in HOW}, embed(wav_bytes(heard[1]))))
    return count_faults(cast, title)


def diarizer_sweep():
    """The diarizer sweep's module, whose clips of real people are used here too."""
    spec = importlib.util.spec_from_file_location("diarizer_sweep", os.path.join(HERE, "diarizer-sweep.py"))
    sweep = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(sweep)
    return sweep


def words_cast(embed):
    """The word lists' cast: each real person of the diarizer sweep's word lists (KTuberling's
    words, each said alone, four a turn) registered from 6 s of their first three turns, heard in
    the four ways saying the words of the next turn, and in a second capture those of the turn after."""
    sweep = diarizer_sweep()
    cast = []
    for language in sweep.WORD_VOICES + sweep.WORD_FEW:
        turns = [sweep.clip(*t) for t in sweep.word_turns(language, 4 if language in sweep.WORD_VOICES else 3)]
        reg = joined(turns[:3])[:6 * RATE]
        heard, again = samples_of(turns[3 % len(turns)]), samples_of(turns[4 % len(turns)])
        cast.append((language, "", "", embed(wav_bytes(reg)), {how: embed(through(heard, how)) for how in HOW},
                     embed(wav_bytes(again))))
    return cast


def people_cast(embed):
    """The prompts' cast: each real person of the diarizer sweep's prompts (asterisk-core-sounds:
    Allison in English, June, Carlo and the Russian woman) registered from 6 s of their first three
    prompts, heard in the four ways saying the next two, and in a second capture the two after."""
    sweep = diarizer_sweep()
    cast = []
    for voice, sex in (("al", "f"), ("ju", "f"), ("ca", "m"), ("ru", "f")):
        turns = [sweep.clip(*t) for t in sweep.prompt_turns(voice)[0][:7]]
        reg = joined(turns[:3])[:6 * RATE]
        heard, again = joined(turns[3:5]), joined(turns[5:7])
        cast.append((voice, sex, "", embed(wav_bytes(reg)), {how: embed(through(heard, how)) for how in HOW},
                     embed(wav_bytes(again))))
    return cast


def count_faults(cast, title):
    """What the identity rule gets wrong among `cast`: (name, sex, like, registration, the voice
    heard in each of HOW, the voice heard in a second capture) each."""
    faults = {"missed": [], "named": [], "other sex": [], "like": [], "not again": [], "taken": []}
    for name, sex, like, r, h, again in cast:
        for how in HOW:
            if cosine(r, h[how]) < KNOWN:
                faults["missed"].append("%s %s %.2f" % (name, how, cosine(r, h[how])))
        if cosine(h["full"], again) < PROTOTYPE:
            faults["not again"].append("%s %.2f" % (name, cosine(h["full"], again)))
        for o, osex, olike, _, oh, oagain in cast:
            if o == name:
                continue
            for how in HOW:
                s = cosine(r, oh[how])
                if s >= KNOWN:
                    faults["named"].append("%s names %s %s %.2f" % (name, o, how, s))
                    if sex and osex != sex:
                        faults["other sex"].append(faults["named"][-1])
                    if like and olike == like:
                        faults["like"].append(faults["named"][-1])
            if cosine(h["full"], oagain) >= PROTOTYPE:
                faults["taken"].append("%s / %s %.2f" % (name, o, cosine(h["full"], oagain)))
    n = len(cast)
    print("\n%s: %d voices, %d comparisons with another voice" % (title, n, n * (n - 1) * len(HOW)))
    return faults


def main():
    global FRAME_SEED
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", default=os.path.join(HERE, "..", "workers", "speaker"))
    parser.add_argument("--verbose", action="store_true", help="every voice's score against every registration")
    parser.add_argument("--background", action="store_true", help="print the worker's background constants")
    parser.add_argument("--seed", type=int, default=FRAME_SEED,
                        help="with --background: the seed of the frame model's draws (the worker's: %d)" % FRAME_SEED)
    parser.add_argument("--held-out", action="store_true", help="the counts of the held-out voices as well")
    parser.add_argument("--fresh", action="store_true",
                        help="the counts of the fresh voices as well (a check only: choose no setting by them)")
    parser.add_argument("--women", action="store_true", help="the counts of the women's voices as well")
    parser.add_argument("--men", action="store_true", help="the counts of the men's voices as well")
    parser.add_argument("--words", action="store_true",
                        help="the counts of the real people of the diarizer sweep's word lists as well")
    parser.add_argument("--people", action="store_true",
                        help="the counts of the real people of the diarizer sweep's prompts as well")
    args = parser.parse_args()
    worker = load_worker(os.path.abspath(args.workers))
    if args.background:
        FRAME_SEED = args.seed
        sys.stdout.write(background_constants(worker, *background(worker)))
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

    def report(faults):
        for key, text in checks.items():
            print("%-44s %3d   %s" % (text, len(faults[key]), "; ".join(faults[key][:6])))
    report(faults)
    sets = [(args.held_out, lambda: held_out(embed, HELD_OUT, "held out")),
            (args.fresh, lambda: held_out(embed, FRESH, "fresh")),
            (args.women, lambda: held_out(embed, WOMEN, "women")), (args.men, lambda: held_out(embed, MEN, "men")),
            (args.words, lambda: count_faults(words_cast(embed), "word lists")),
            (args.people, lambda: count_faults(people_cast(embed), "prompts"))]
    for wanted, faults_of in sets:
        if wanted:
            report(faults_of())


if __name__ == "__main__":
    main()
