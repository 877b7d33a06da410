#!/usr/bin/python3
"""Runs the local diarizer over a sweep of joined recordings, counts the wrong cases and measures
the diarization error rate of the whole sweep.

Usage: scripts/diarizer-sweep.py [--worker PATH] [--jobs N] [--only SUBSTRING]... [--verbose] [--live]

Each case joins clips (espeak-ng voices at several rates and pitches, every reader of
pocketsphinx-testdata, the real woman of the ALSA speaker test, real people of KTuberling saying
words one at a time, or the real people of asterisk-core-sounds' prompts) with a gap of silence after each
(none: one voice follows another without a pause; a negative gap: both voices at once), mixes steady
noise under some (from the start, or from a later clip on), gives them a room's echo or a
telephone's band, gives some a most speakers, runs the worker on the joined 16 kHz mono WAV, or on
an AAC or ALAC copy of it decoded again as an M4A import is, and gives each clip the speaker that
covers most of it. A case is right when the clips' speakers, lettered in order of first appearance,
are the expected turns and the worker names exactly as many speakers.

The error rate is the usual one: missed speech, false alarm and speaker confusion, in time, over
the reference speech of every case, with each case's labels mapped one to one onto its speakers
so as to cover the most speech, and a collar of 0.25 s around each reference boundary left out.
The reference speech of a clip is its frames within 35 dB of its loudest, pauses of less than
0.3 s bridged; where two clips overlap (a negative gap), both voices speaking at once, those frames
are not scored. Needs espeak-ng, flite, festival (with its voices), sox, ffmpeg,
pocketsphinx-testdata, alsa-utils (its speaker test's voice), ktuberling-data (its words) and
asterisk-core-sounds-{en,es,fr,it,ru}-g722 (their prompts).

--verbose prints every case, and under it the worker's trace: the rule behind each cut, split and
merge, with the stretches of the joined recording (in seconds) each concerns.

--live plays each case (one at a time, in real time: choose a few with --only) into the null sink
of a private PulseAudio daemon and hands the worker what the sink's monitor recorded, as the
recorder captures a microphone, placed back on the joined file's clock. Needs pulseaudio and
pulseaudio-utils.
"""
import argparse
import hashlib
import itertools
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
WORKER = os.path.join(HERE, "..", "workers", "speaker", "community_diarizer.py")
PS = "/usr/share/pocketsphinx/test/data/"
LIB = "librivox/sense_and_sensibility_01_austen_64kb-0"
CACHE = os.path.join(tempfile.gettempdir(), "diarizer-sweep-clips")

S = [
    "The quarterly review starts at nine in the morning on Monday.",
    "I will send the slides and the sales report before lunch today.",
    "Please bring the budget figures for the second half of the year.",
    "The meeting room on the third floor is booked for the whole afternoon.",
    "We should ask the team whether the new schedule works for everyone.",
    "Thank you, that sounds like a good plan for the rest of the week.",
    "Yes.",
    "Right, okay.",
]
READER_A = ["file " + LIB + n + ".wav" for n in ("870", "880", "890", "920", "930")]
READER_B = ["file cards/00%d.wav" % n for n in range(1, 6)]
# Long sentences whose commas make phrase pauses of a few hundred milliseconds.
LONG = [
    "When we met on Tuesday, after the long review of the budget, we agreed that the new plan, which the team "
    "had drafted in March, should go to the board before the end of the month.",
    "If the figures hold, and I think they will, we can hire two more people in the autumn, move the launch to "
    "October, and still finish the year ahead of the forecast.",
]
MEDIUM = "I think that is fine, but we should check the figures again before we send anything out."
# Short answers of one or two seconds.
SHORT = ["Yes, that works.", "No, not yet.", "Sure, go ahead.", "Right, okay then."]
# A meeting's turns, each with a pause at a comma.
COMMAS = ["Good morning everyone, let us look at the budget for the next quarter before lunch.",
          "Thank you, the numbers for the marketing team are higher than we planned last month.",
          "I think we should move two projects to the spring and keep the rest as they are.",
          "Can we agree on the new schedule today, or do we need another meeting next week?",
          "I would like to see the revised figures first, then we can decide on Friday.",
          "That works for me, I will send the spreadsheet to everyone this afternoon."]
# The readers of pocketsphinx-testdata: the LibriVox reader, the reader of the cards, the speaker
# of goforward.raw and of numbers.raw and something.raw (taken as one), and the TIDIGITS speaker.
# The cards and goforward.raw sound like one man on one microphone (their frames match as closely
# as one reader's own), so no case sets them against each other.
# A man and a woman on the quarter's figures, as a new user tried them over the phone.
REPORT = ["Good morning, did you bring the figures for the quarterly report today?",
          "Yes, I have them here, and the marketing plan is ready as well.",
          "Great, let us go through the numbers before the meeting starts.",
          "Sure, sales went up in the north but the south is still behind."]
GOFORWARD = ("file", "goforward.raw")
NUMBERS = ("file", "numbers.raw")
SOMETHING = ("file", "something.raw")
DIGITS = ("file", "tidigits/dhd.2934z.raw")
# A real woman: the voice of the ALSA speaker test (alsa-utils), two words a clip.
WOMAN = [("file", "/usr/share/sounds/alsa/%s.wav" % n) for n in
         ("Front_Left", "Front_Right", "Rear_Center", "Side_Left", "Front_Center", "Rear_Left", "Rear_Right",
          "Side_Right")]


def clip(voice, text):
    """A 16 kHz mono 16-bit WAV of one clip, made once and kept in the cache. A voice "file"
    followed by sox effects ("file tempo 1.25") plays the recording through them; an espeak-ng
    voice followed by " | " and sox effects ("en+m3 | trim 0 2") plays the voice through them.
    "flite:slt" is a voice of flite and "festival:ked_diphone" one of festival (its
    "voice_ked_diphone"), which take sox effects after " | " too."""
    key = hashlib.sha256((voice + "\0" + text).encode()).hexdigest()[:20]
    out = os.path.join(CACHE, key + ".wav")
    if os.path.exists(out):
        return out
    os.makedirs(CACHE, exist_ok=True)
    source = os.path.join(PS, text)
    tmp = out + ".%d.tmp.wav" % os.getpid()
    raw = ["-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1"] if text.endswith(".raw") else []
    if voice.startswith("words"):
        said_words(text.split("|"), float(voice.split()[1]), tmp)
        os.replace(tmp, out)
        return out
    speaker, _, through = voice.partition(" | ")
    effects = voice.split()[1:] if voice.startswith("file") else through.split()
    if not voice.startswith("file"):
        source, raw = out + ".%d.voice.wav" % os.getpid(), []
        if speaker.startswith("flite:"):
            subprocess.run(["flite", "-voice", speaker[6:].strip(), "-t", text, "-o", source], check=True)
        elif speaker.startswith("festival:"):
            said = out + ".%d.txt" % os.getpid()
            with open(said, "w") as f:
                f.write(text)
            subprocess.run(["text2wave", "-eval", "(voice_%s)" % speaker[9:].strip(), "-o", source, said],
                           check=True, stdout=subprocess.DEVNULL)
            os.remove(said)
        else:
            subprocess.run(["espeak-ng", "-w", source, "-v"] + speaker.split() + [text], check=True)
    subprocess.run(["sox", "-R"] + raw + [source, "-b", "16", "-r", "16000", "-c", "1", tmp] + effects, check=True)
    if not voice.startswith("file"):
        os.remove(source)
    os.replace(tmp, out)
    return out


def said_words(paths, pause_s, out):
    """One turn of words said one at a time: each recording decoded to 16 kHz mono (ffmpeg, as
    some are Opus), its own silence at both ends cut away, then all joined with pauses of
    `pause_s`. sox runs repeatably (-R): its dither is otherwise random, and the clips, and so the
    sweep's results, would differ from one machine to the next."""
    parts = []
    for n, path in enumerate(paths):
        decoded, trimmed = out + ".%d.wav" % n, out + ".%d.trim.wav" % n
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", path, "-ac", "1", "-ar", "16000",
                        "-sample_fmt", "s16", decoded], check=True)
        subprocess.run(["sox", "-R", decoded, trimmed, "silence", "1", "0.02", "0.5%", "reverse", "silence", "1",
                        "0.02", "0.5%", "reverse"], check=True)
        os.remove(decoded)
        parts.append(trimmed)
    pause = out + ".pause.wav"
    if len(parts) > 1:
        subprocess.run(["sox", "-R", "-n", "-r", "16000", "-b", "16", "-c", "1", pause, "trim", "0", str(pause_s)],
                       check=True)
    joined = [x for p in parts for x in (p, pause)][:-1]
    subprocess.run(["sox", "-R"] + joined + [out], check=True)
    for p in parts + [pause] * (len(parts) > 1):
        os.remove(p)


def cases():
    out = []
    voices = ["en+m1", "en+m3", "en+f2", "en+f3", "en-us", "en-us -p 20", "en-us -p 80", "en+m7", "en+f4"]
    rates = ["-s 100", "", "-s 220"]
    # One voice, two or four clips.
    for v in voices:
        for r in rates:
            voice = (v + " " + r).strip()
            out.append(("same %s gap 1.5" % voice, [(voice, S[2]), (voice, S[1])], 1.5, "AA"))
            out.append(("same %s x4 gap 0.8" % voice, [(voice, S[i]) for i in range(4)], 0.8, "AAAA"))
    # One voice with a short answer between long turns.
    for v in ["en+m3", "en+f2", "en-us"]:
        out.append(("same %s with short turns" % v, [(v, S[0]), (v, S[6]), (v, S[3]), (v, S[7])], 1.0, "AAAA"))
    # Two voices alternating.
    pairs = [("en+m3", "en+f3"), ("en+m1", "en+f2"), ("en+m3", "en-us"), ("en-us -p 20", "en-us -p 80"),
             ("en+m1", "en+m3"), ("en+f2", "en+f3"), ("en-us", "en+f2"), ("en+m7", "en+f4"),
             ("en+m3", "en+f2"), ("en-us", "en+m1")]
    for a, b in pairs:
        for r in rates:
            sa, sb = (a + " " + r).strip(), (b + " " + r).strip()
            out.append(("pair %s / %s" % (sa, sb), [(sa, S[0]), (sb, S[1]), (sa, S[2]), (sb, S[3])], 0.8, "ABAB"))
    # Two voices, two turns each with a long gap.
    for a, b in pairs[:5]:
        out.append(("pair %s / %s gap 1.5" % (a, b), [(a, S[2]), (b, S[1]), (a, S[4]), (b, S[5])], 1.5, "ABAB"))
    # Readers.
    out.append(("reader A x5", [("file", c[5:]) for c in READER_A], 1.5, "AAAAA"))
    out.append(("reader B x5", [("file", c[5:]) for c in READER_B], 1.5, "AAAAA"))
    out.append(("readers A/B", [("file", READER_A[0][5:]), ("file", READER_B[1][5:]), ("file", READER_A[1][5:]),
                                ("file", READER_B[4][5:])], 1.0, "ABAB"))
    out.append(("reader A / en+m3", [("file", READER_A[0][5:]), ("en+m3", S[0]), ("file", READER_A[2][5:]),
                                     ("en+m3", S[2])], 1.0, "ABAB"))
    out.append(("reader B / en+f2", [("file", READER_B[0][5:]), ("en+f2", S[0]), ("file", READER_B[2][5:]),
                                     ("en+f2", S[2])], 1.0, "ABAB"))
    # Three voices.
    out.append(("three m3 f2 us-p80", [("en+m3", S[0]), ("en+f2", S[1]), ("en-us -p 80", S[2]), ("en+m3", S[3]),
                                       ("en+f2", S[4]), ("en-us -p 80", S[5])], 0.8, "ABCABC"))
    out.append(("three A B f2", [("file", READER_A[0][5:]), ("file", READER_B[1][5:]), ("en+f2", S[0]),
                                 ("file", READER_A[2][5:]), ("file", READER_B[4][5:]), ("en+f2", S[1])], 1.0,
                "ABCABC"))
    out.append(("three m1 f3 us", [("en+m1", S[0]), ("en+f3", S[1]), ("en-us", S[2]), ("en+m1", S[3]),
                                   ("en+f3", S[4]), ("en-us", S[5])], 0.8, "ABCABC"))
    out += conversations()
    return out


def conversations():
    """Conversations as people make them: long sentences with phrase pauses, answers of one or two
    seconds, a new voice without a pause before it, every real reader, and AAC copies."""
    a = [("file", c[5:]) for c in READER_A]
    b = [("file", c[5:]) for c in READER_B]
    out = []
    # One voice, long sentences with phrase pauses: one speaker however many pauses.
    for v in ["en-us", "en+m3", "en+f2", "en+f4", "en-us -s 130"]:
        out.append(("long %s x2" % v, [(v, LONG[0]), (v, LONG[1])], 1.0, "AA"))
    # Long sentences of one voice between the turns of another.
    for x, y in [("en-us", "en+f4"), ("en+m3", "en+f2"), ("en-us", "en+m1"), ("en+f3", "en-us -p 20")]:
        out.append(("long %s / %s" % (x, y), [(x, LONG[0]), (y, MEDIUM), (x, LONG[1]), (y, S[3])], 1.0, "ABAB"))
    # Short answers of another voice between long turns.
    for x, y in [("en-us", "en+f2"), ("en+m3", "en+f3"), ("en-us", "en+m1"), ("en+f2", "en+m1")]:
        out.append(("short answers %s / %s" % (x, y),
                    [(x, LONG[0]), (y, SHORT[0]), (x, S[1]), (y, SHORT[1]), (x, LONG[1]), (y, SHORT[2])], 1.0,
                    "ABABAB"))
    # One short answer of another voice inside a monologue.
    out.append(("one answer en-us / goforward", [("en-us", LONG[0]), GOFORWARD, ("en-us", LONG[1])], 1.0, "ABA"))
    out.append(("one answer reader A / digits", [a[0], DIGITS, a[2], a[3]], 1.0, "ABAA"))
    out.append(("one answer en+m3 / en+f2", [("en+m3", LONG[1]), ("en+f2", SHORT[3]), ("en+m3", S[4])], 1.0, "ABA"))
    # A new voice without a pause, and after a pause shorter than a phrase pause.
    for gap in (0.0, 0.15):
        for x, y in [("en-us", "en+m1"), ("en+m3", "en+f2"), ("en-us -p 20", "en-us -p 80"),
                     ("en+m1", "en+f3")]:
            out.append(("no pause %s %s / %s" % (gap, x, y), [(x, S[0]), (y, S[1]), (x, S[2]), (y, S[3])], gap,
                        "ABAB"))
        out.append(("no pause %s reader A / goforward" % gap, [a[0], GOFORWARD, a[2], GOFORWARD], gap, "ABAB"))
        out.append(("no pause %s reader B / en+f2" % gap, [b[4], ("en+f2", S[0]), b[1], ("en+f2", S[2])], gap,
                    "ABAB"))
    # One voice whose sentences follow each other without a pause: one speaker however long.
    for v in ("en-us", "en+m1", "en+f2"):
        out.append(("no pause 0.0 same %s x4" % v, [(v, S[i]) for i in range(4)], 0.0, "AAAA"))
    out.append(("no pause 0.0 same reader A x4", a[:4], 0.0, "AAAA"))
    # Every real reader against the others, with short turns among them.
    out.append(("reader A / goforward", [a[0], GOFORWARD, a[1], GOFORWARD], 1.0, "ABAB"))
    out.append(("reader A / numbers", [a[2], NUMBERS, a[3], NUMBERS], 1.0, "ABAB"))
    out.append(("reader A / digits", [a[0], DIGITS, a[4], DIGITS], 1.0, "ABAB"))
    out.append(("reader B / digits", [b[4], DIGITS, b[2], DIGITS], 1.0, "ABAB"))
    out.append(("goforward / digits", [NUMBERS, DIGITS, SOMETHING, DIGITS], 1.0, "ABAB"))
    out.append(("goforward speaker x3", [GOFORWARD, NUMBERS, SOMETHING], 1.0, "AAA"))
    out.append(("readers A B digits", [a[0], b[4], DIGITS, a[3], b[1], DIGITS], 1.0, "ABCABC"))
    out.append(("readers A digits goforward", [a[0], DIGITS, GOFORWARD, a[3], DIGITS, NUMBERS], 1.0, "ABCABC"))
    out.append(("readers A / digits / en-us", [a[2], DIGITS, ("en-us", LONG[0]), a[1], DIGITS], 1.0, "ABCAB"))
    # The two conversations of the report, and AAC copies of some of the cases above.
    convo1 = [("en-us", LONG[0]), ("en-gb+f3", MEDIUM), GOFORWARD, ("en-us", LONG[0]), ("en-gb+f3", MEDIUM)]
    convo2 = [a[0], GOFORWARD, a[1], GOFORWARD]
    # espeak-ng 1.51 ignores the variant of en-gb: en-gb+f3 is en-gb, the male voice of en-us with
    # another accent, so the first conversation as it was made holds two voices, not three. It
    # stays as it was reported; the second line is what it meant, with a female variant.
    out.append(("convo1 en-us / en-gb+f3 / goforward", convo1, 1.0, "ABCAB"))
    out.append(("convo1 as meant, en-us / en+f3 / goforward",
                [("en+f3", c[1]) if c[0] == "en-gb+f3" else c for c in convo1], 1.0, "ABCAB"))
    out.append(("convo2 reader A / goforward", convo2, 1.0, "ABAB"))
    # One man saying the quarter's figures alone: what is said parts his turns in two by their mean spectrum.
    out.append(("en-us x4, a report", [("en-us", REPORT[i]) for i in range(4)], 0.7, "AAAA"))
    for case in list(out):
        if case[0].startswith(("convo", "long en-us /", "short answers en-us / en+f2", "no pause 0.0 en-us",
                               "no pause 0.0 reader A", "reader B / digits")):
            out.append((case[0] + " aac",) + case[1:] + ("aac",))
    return (out + rooms() + phrases() + heard_again() + band_limits() + held_out() + unseen() + fresh()
            + orders() + checks() + answers() + more_answers() + flutter() + asks_himself() + real_woman()
            + word_lists() + prompts())


def opening(voice, text, first="Well, okay."):
    """A clip of `voice` saying a short phrase, pausing 0.4 s, then `text`."""
    return (voice + " -m", '<speak>%s<break time="400ms"/>%s</speak>' % (first, text))


def rooms():
    """What a room adds to a conversation: steady noise under it, one voice opening every turn with
    the same short phrase, a dialogue said over and over in one recording, a short answer of a
    voice near the one around it, and one voice at two speaking rates. Noise is made by sox at a
    level in dB below full scale (speech lies about 20 dB above pink noise at -30) and mixed under
    the joined clips; "alac" is a lossless M4A copy."""
    out = []
    two = [("en+m3", "en+f3"), ("en-us", "en+m1")]
    three = [("en+m3", "en+f2", "en-us -p 80")]
    for noise in ("pinknoise -30", "pinknoise -36", "brownnoise -30", "brownnoise -36", "hum -30"):
        for a, b in two:
            out.append(("noise %s: %s / %s" % (noise, a, b), [(a, S[0]), (b, S[1]), (a, S[2]), (b, S[3])], 1.0,
                        "ABAB", None, noise))
        for a, b, c in three:
            out.append(("noise %s: %s / %s / %s" % (noise, a, b, c),
                        [(a, S[0]), (b, S[1]), (c, S[2]), (a, S[3]), (b, S[4]), (c, S[5])], 1.0, "ABCABC", None,
                        noise))
    for codec in ("aac", "alac"):
        out.append(("noise pinknoise -30: en+m1 / en+f2 %s" % codec,
                    [("en+m1", S[0]), ("en+f2", S[1]), ("en+m1", S[2]), ("en+f2", S[3])], 1.0, "ABAB", codec,
                    "pinknoise -30"))
    # One voice under noise: its pauses between phrases and turns give it no second label.
    out.append(("noise pinknoise -30: same en-us x4", [("en-us", S[i]) for i in range(4)], 1.0, "AAAA", None,
                "pinknoise -30"))
    out.append(("noise brownnoise -30: long en+f2 x2", [("en+f2", LONG[0]), ("en+f2", LONG[1])], 1.0, "AA", None,
                "brownnoise -30"))
    # Every turn of one voice opens with the same short phrase and a pause.
    for v in ("en+m3", "en-us"):
        out.append(("repeated opening %s" % v, [opening(v, S[i]) for i in range(4)], 1.0, "AAAA"))
    out.append(("repeated opening en+m3 aac", [opening("en+m3", S[i]) for i in range(4)], 1.0, "AAAA", "aac"))
    out.append(("repeated opening en+m3, answered by en+f2",
                [c for i in range(4) for c in (opening("en+m3", S[i]), ("en+f2", S[i + 1]))], 1.0, "ABABABAB"))
    out.append(("repeated opening en-us, answered by en+m1",
                [c for i in range(4) for c in (opening("en-us", S[i]), ("en+m1", S[i + 1]))], 1.0, "ABABABAB"))
    # A dialogue of three voices, each opening with a short sentence and a pause, said four times.
    dialogue = [opening("en+m3", S[0], "Good morning."), opening("en+f2", S[1], "Sure."),
                opening("en-us -p 80", S[4], "Right.")]
    out.append(("dialogue of three x4", dialogue * 4, 1.0, "ABC" * 4))
    out.append(("dialogue of three x4 aac", dialogue * 4, 1.0, "ABC" * 4, "aac"))
    # A meeting of three voices whose turns pause at a comma, said over again whole: the labels
    # should not grow with the times it is said.
    commas = [(("en-us", "en-us+f3", "en-us+m7")[i % 3], COMMAS[i]) for i in range(6)]
    out.append(("commas dialogue x2", commas * 2, 1.0, "ABC" * 4))
    out.append(("commas dialogue x4 aac", commas * 4, 1.0, "ABC" * 8, "aac"))
    out.append(("commas dialogue x2 pinknoise -30", commas * 2, 1.0, "ABC" * 4, None, "pinknoise -30"))
    convo1 = [("en-us", LONG[0]), ("en-gb+f3", MEDIUM), GOFORWARD, ("en-us", LONG[0]), ("en-gb+f3", MEDIUM)]
    out.append(("convo1 x4 aac", convo1 * 4, 1.0, "ABCAB" * 4, "aac"))
    # A man's answer of a second, about 4 semitones from the man around it.
    for x, y in (("en-us", "en+m3 -p 70"), ("en+m1", "en-us -p 65")):
        out.append(("near answer %s / %s" % (x, y), [(x, LONG[0]), (y, SHORT[0]), (x, LONG[1])], 1.0, "ABA"))
    out.append(("near answer en-us / en+m3 -p 70 aac", [("en-us", LONG[0]), ("en+m3 -p 70", SHORT[0]),
                                                         ("en-us", LONG[1])], 1.0, "ABA", "aac"))
    # One voice at two speaking rates.
    slow, fast = "en-us -s 120", "en-us -s 220"
    for codec in (None, "aac", "alac"):
        suffix = " " + codec if codec else ""
        out.append(("two rates en-us -s 120 / -s 220" + suffix, [(slow, S[0]), (fast, S[1]), (slow, S[2]),
                                                                 (fast, S[3])], 1.0, "AAAA", codec))
        out.append(("two rates en-us long" + suffix, [(slow, LONG[0]), (fast, LONG[1]), (slow, MEDIUM),
                                                      (fast, LONG[0])], 1.0, "AAAA", codec))
        out.append(("two rates en-us, short fast answers" + suffix, [(slow, LONG[0]), (fast, SHORT[0]),
                                                                     (slow, LONG[1]), (fast, SHORT[1])], 1.0, "AAAA",
                    codec))
    out.append(("two rates en-us, pinknoise -30", [(slow, S[0]), (fast, S[1]), (slow, S[2]), (fast, S[3])], 1.0,
                "AAAA", None, "pinknoise -30"))
    return out


# A spoken memo of about a minute: sentences with commas, read by one voice.
MEMO = ("A note for Monday, before the review. The supplier called this morning, and the parts will arrive on "
        "Thursday, not on Tuesday as we planned. That moves the first test by two days, so the report for the "
        "board, which was due on Friday, will go out the week after. I spoke to Anna about the budget, and she "
        "thinks we can keep the second team, if the travel costs stay where they are. Please ask the finance "
        "office for the figures of the last quarter, the ones with the new rates, and send them to me before "
        "lunch. The room on the third floor is free on Wednesday, from two until five, so we could hold the "
        "planning meeting there, with the whole team, and the people from sales. One more thing, the contract "
        "with the cleaning company ends in March, and nobody has asked for a new offer yet. Remind me to call "
        "them, and to check the insurance, before the end of the month.")


def raised(voice, first, then, percent):
    """A clip of `voice` saying `first`, then `then` with its pitch raised by `percent` (espeak-ng's
    SSML: +50% is about 4.5 semitones, +70% about 6), without a pause unless `first` ends in one."""
    return (voice + " -m", '<speak>%s<prosody pitch="+%d%%">%s</prosody></speak>' % (first, percent, then))


def phrases():
    """What one voice's phrases do: a minute's memo with phrase pauses, a comma after which the pitch
    rises 4 to 5 semitones, a sentence whose end rises 6 semitones without a pause, a reader
    slowed down, and a voice whose whole turns rise 3 semitones; noise that starts after the first
    turn; a room's echo; and rooms and conversations that must keep their labels meanwhile: louder
    brown noise and hum, a dialogue said three times, five voices, and twelve minutes of two
    voices."""
    out = []
    for voice in ("en+m3 -s 130", "en+m3 -s 110", "en-us -s 130"):
        out.append(("memo %s" % voice, [(voice, MEMO)], 1.0, "A"))
    out.append(("memo en-us -s 130, pinknoise -30", [("en-us -s 130", MEMO)], 1.0, "A", None, "pinknoise -30"))
    commas = [("en-us", "Good morning everyone,", "let us look at the budget for the next quarter."),
              ("en+f2", "Thank you,", "the numbers for the marketing team are higher than we planned."),
              ("en-us", "I think,", "we should move two projects to the spring and keep the rest."),
              ("en+f2", "That works for me,", "I will send the spreadsheet to everyone this afternoon.")]
    out.append(("comma then +50%: en-us / en+f2", [raised(v, a, b, 50) for v, a, b in commas], 1.0, "ABAB"))
    out.append(("comma then +50%: en-us alone", [raised("en-us", a, b, 50) for _, a, b in commas[:3]], 1.0, "AAA"))
    heads = [("The quarterly review starts at nine", "in the morning on Monday."),
             ("Please bring the budget figures", "for the second half of the year."),
             ("The meeting room on the third floor is booked", "for the whole afternoon.")]
    for x, y in (("en-us", "en+m1"), ("en+m3", "en+f3")):
        rising = [raised(x, a, b, 70) for a, b in heads]
        for most in (None, 2):
            out.append(("rising end +70%%: %s / %s%s" % (x, y, ", most 2" if most else ""),
                        [rising[0], (y, S[1]), rising[1], (y, S[3]), rising[2]], 1.0, "ABABA", None, None, most))
    out.append(("rising end +70%: en-us alone", [raised("en-us", a, b, 70) for a, b in heads], 1.0, "AAA"))
    a = [("file", c[5:]) for c in READER_A]
    out.append(("reader A slowed to 0.75 / en+f2", [a[0], ("en+f2", S[0]), ("file tempo 0.75", a[2][1]),
                                                    ("en+f2", S[1]), ("file tempo 0.75", a[3][1])], 1.0, "ABABA"))
    out.append(("whole turns 3 semitones higher: en-us", [("en-us", S[0]), ("en-us -p 67", S[1]), ("en-us", S[2]),
                                                          ("en-us -p 67", S[3])], 1.0, "AAAA"))
    for noise in ("brownnoise -24", "hum -24"):
        out.append(("noise %s: en+m3 / en+f3" % noise, [("en+m3", S[0]), ("en+f3", S[1]), ("en+m3", S[2]),
                                                        ("en+f3", S[3])], 1.0, "ABAB", None, noise))
        out.append(("noise %s: en+m3 / en+f2 / en-us -p 80" % noise,
                    [(v, S[i]) for i, v in enumerate(["en+m3", "en+f2", "en-us -p 80"] * 2)], 1.0, "ABCABC", None,
                    noise))
    # Noise that starts after the first turn: the first part of the recording is silent.
    after = [GOFORWARD] + [("en+m3", S[i]) if i % 2 == 0 else ("en+f3", S[i]) for i in range(6)]
    for noise in ("hum -30", "hum -20", "brownnoise -24", "pinknoise -30"):
        out.append(("noise %s after the first turn: goforward, en+m3 / en+f3" % noise, after, 1.0, "ABCBCBC", None,
                    noise + " after 1"))
    # A room's echo: a strong one blurs what tells two men of like voices apart.
    for room in ("reverb 50", "reverb 80"):
        for a, b in (("en+m3", "en+f3"), ("en-us", "en+m1")):
            out.append(("%s: %s / %s" % (room, a, b), [(a, S[0]), (b, S[1]), (a, S[2]), (b, S[3])], 1.0, "ABAB",
                        None, room))
        out.append(("%s: same en-us x4" % room, [("en-us", S[i]) for i in range(4)], 1.0, "AAAA", None, room))
    dialogue = [opening("en+m3", S[0], "Good morning."), opening("en+f2", S[1], "Sure."),
                opening("en-us -p 80", S[4], "Right.")]
    out.append(("dialogue of three x3", dialogue * 3, 1.0, "ABC" * 3))
    five = ["en+m3", "en+f2", "en-us -p 80", "en+m1", "en+f4"]
    out.append(("five voices", [(v, S[i % 6]) for i, v in enumerate(five * 2)], 1.0, "ABCDE" * 2))
    twelve = [("en-us", LONG[i % 2]) if i % 2 == 0 else ("en+f2", S[i % 6]) for i in range(88)]
    out.append(("twelve minutes of en-us / en+f2", twelve, 1.0, "AB" * 44))
    return out


def in_both_codecs(kinds, prefix=""):
    """The cases of `kinds` (name, clips, gap, turns and an optional effect), each as AAC and as ALAC."""
    return [("%s%s %s" % (prefix, name, codec), clips, gap, turns, codec, effect[0] if effect else None)
            for name, clips, gap, turns, *effect in kinds for codec in ("aac", "alac")]

def heard_again():
    """Cases nobody tuned the worker to, each as AAC and as ALAC: a conversation heard again (whole,
    in parts, with another voice between, quieter, under noise) and voices that read one set of
    sentences, which is not; one voice whose whole turns lie a little higher; a telephone's band,
    its 8 kHz and both (and 8 kHz handed to the worker as it is); voices overlapping at a turn
    change; a short answer of a voice heard before; and a hum at several levels under three voices
    (at -12 as loud as the voices)."""
    reader = [("file", c[5:]) for c in READER_A]
    exchange = [("en+m3", S[0]), ("en+f2", S[1]), ("en+m3", S[2]), ("en+f2", S[3])]
    readers = [reader[0], GOFORWARD, reader[1], NUMBERS]
    other = [("en-us -p 20", S[4]), ("en-us -p 20", S[5])]
    # The first two seconds of each turn and the last two: a recording played again in parts.
    heads = [(v + " | trim 0 2", t) for v, t in exchange]
    tails = [(v + " | reverse trim 0 2 reverse", t) for v, t in exchange]
    kinds = [
        ("heard again: exchange x2", exchange * 2, 1.0, "AB" * 4),
        ("heard again: exchange x3", exchange * 3, 1.0, "AB" * 6),
        ("heard again: exchange, another voice, exchange", exchange + other + exchange, 1.0, "ABABCCABAB"),
        ("heard again: exchange, then its turns' heads and tails", exchange + heads + tails, 1.0, "AB" * 6),
        ("heard again: exchange, then its second half", exchange + exchange[2:], 1.0, "ABABAB"),
        ("heard again: exchange, then 6 dB quieter", exchange + [(v + " | vol 0.5", t) for v, t in exchange], 1.0,
         "AB" * 4),
        ("heard again: exchange x2 under pinknoise -36", exchange * 2, 1.0, "AB" * 4, "pinknoise -36"),
        ("heard again: readers x2", readers * 2, 1.0, "ABAB" * 2),
        ("heard again: readers, another voice, readers", readers + other + readers, 1.0, "ABABCCABAB"),
        # A man's own recorded command played twice between what he says himself.
        ("heard again: a man and his own command played twice", [reader[0], NUMBERS, GOFORWARD, reader[3],
                                                                 SOMETHING, GOFORWARD], 1.0, "ABBABB"),
        # Not heard again: five voices, each reading the same sentences in turn.
        ("one set of sentences, five voices", [(v, S[i]) for i in range(4) for v in
                                               ("en+m3", "en+f2", "en-us", "en+m1", "en+f4")], 1.0, "ABCDE" * 4),
        ("one set of sentences, en-us / en+m3", [(v, S[i]) for i in range(4) for v in ("en-us", "en+m3")], 1.0,
         "AB" * 4),
    ]
    for x, p in (("en-us", "60"), ("en-us", "65"), ("en+m3", "60"), ("en+m3", "65"), ("en+f2", "62")):
        higher = x + " -p " + p
        kinds.append(("pitch: %s, a whole turn -p %s" % (x, p), [(x, S[0]), (higher, S[1]), (x, S[2])], 1.0,
                      "AAA"))
    kinds.append(("pitch: en-us -p 38 / -p 62", [("en-us -p 38", S[0]), ("en-us -p 62", S[1]),
                                                  ("en-us -p 38", S[2]), ("en-us -p 62", S[3])], 1.0, "AAAA"))
    kinds.append(("pitch: en+m3 -p 38 / -p 62", [("en+m3 -p 38", S[4]), ("en+m3 -p 62", S[5]),
                                                  ("en+m3 -p 38", S[2])], 1.0, "AAA"))
    for band in ("band 300-3400", "rate 8000", "phone 300-3400"):
        for a, b in (("en-us", "en+m1"), ("en+m1", "en+m3"), ("en+m3", "en+f3")):
            kinds.append(("%s: %s / %s" % (band, a, b), [(a, S[0]), (b, S[1]), (a, S[2]), (b, S[3])], 1.0, "ABAB",
                          band))
        kinds.append(("%s: en+m3 / en+f2 / en-us -p 80" % band,
                      [(v, S[i]) for i, v in enumerate(["en+m3", "en+f2", "en-us -p 80"] * 2)], 1.0, "ABCABC", band))
        kinds.append(("%s: reader A / goforward" % band, [reader[0], GOFORWARD, reader[1], GOFORWARD], 1.0, "ABAB",
                      band))
        kinds.append(("%s: same en-us x4" % band, [("en-us", S[i]) for i in range(4)], 1.0, "AAAA", band))
    for overlap in (1.0, 1.5):
        for a, b in (("en-us", "en+f2"), ("en+m3", "en+f3"), ("en-us", "en+m1")):
            kinds.append(("overlap %.1f s: %s / %s" % (overlap, a, b),
                          [(a, LONG[0]), (b, MEDIUM), (a, LONG[1]), (b, COMMAS[1])], -overlap, "ABAB"))
    for a, b in (("en-us", "en+f2"), ("en+m3", "en+f3"), ("en-us", "en+m1")):
        kinds.append(("short answer: %s / %s says Yes." % (a, b),
                      [(a, LONG[0]), (b, MEDIUM), (a, LONG[1]), (b, S[6]), (a, COMMAS[2])], 1.0, "ABABA"))
    for level in ("-24", "-18", "-15", "-12"):
        kinds.append(("hum level %s: en+m3 / en+f2 / en-us -p 80" % level,
                      [(v, S[i]) for i, v in enumerate(["en+m3", "en+f2", "en-us -p 80"] * 2)], 1.0, "ABCABC",
                      "hum " + level))
    out = in_both_codecs(kinds)
    # A telephone's 8 kHz handed to the worker as it is, not resampled by a codec first.
    for name, clips, turns in (("en-us / en+m1", [("en-us", S[0]), ("en+m1", S[1]), ("en-us", S[2]), ("en+m1", S[3])],
                                "ABAB"),
                               ("same en-us x4", [("en-us", S[i]) for i in range(4)], "AAAA")):
        out.append(("rate 8000, as a WAV at 8 kHz: " + name, clips, 1.0, turns, None, "rate 8000"))
    return out


def band_limits():
    """Where a telephone's band and its 8 kHz leave too little to tell like voices apart: two men,
    two readers, each of two readers alone, one voice whose middle turn lies higher, one voice
    four times, and a man and a woman (or a man alone) on the quarter's figures, each band-limited,
    at 8 kHz and both, as AAC and as ALAC. One voice keeps one label
    and two never get three; like voices may share one label there, which is the limit recorded."""
    a = [("file", c[5:]) for c in READER_A]
    b = [("file", c[5:]) for c in READER_B]
    kinds = [("en+m2 / en+m4", [("en+m2", S[0]), ("en+m4", S[1]), ("en+m2", S[2]), ("en+m4", S[3])], 1.0, "ABAB"),
             ("readers A/B", [a[0], b[1], a[1], b[3]], 1.0, "ABAB"),
             ("reader A x5", a, 1.5, "AAAAA"),
             ("reader B x5", b, 1.5, "AAAAA"),
             ("en+m3 x4", [("en+m3", S[i]) for i in range(4)], 1.0, "AAAA"),
             ("en-us, a turn -p 60", [("en-us", S[0]), ("en-us -p 60", S[1]), ("en-us", S[2])], 1.0, "AAA"),
             ("en-us / en-us+f3", [("en-us", S[0]), ("en-us+f3", S[1]), ("en-us", S[2]), ("en-us+f3", S[3])], 0.7,
              "ABAB"),
             ("en-us / en-us+f3, a report", [("en-us", REPORT[0]), ("en-us+f3", REPORT[1]), ("en-us", REPORT[2]),
                                            ("en-us+f3", REPORT[3])], 0.7, "ABAB"),
             ("en+m1 / en+f2, a report", [("en+m1", REPORT[0]), ("en+f2", REPORT[1]), ("en+m1", REPORT[2]),
                                         ("en+f2", REPORT[3])], 0.7, "ABAB"),
             ("en-us x4, a report", [("en-us", REPORT[i]) for i in range(4)], 0.7, "AAAA")]
    return [("band limit: %s %s %s" % (name, band, codec), clips, gap, turns, codec, band)
            for name, clips, gap, turns in kinds for band in ("band 300-3400", "rate 8000", "phone 300-3400")
            for codec in ("aac", "alac")]


# Other voices and other sentences, for the held-out cases.
HELD = ["Could you tell me when the delivery truck is supposed to arrive at the warehouse?",
        "It should be there around four, unless the traffic on the bridge is bad again.",
        "Then I will ask the night shift to stay a little longer and unload everything.",
        "Good idea, and please remind them to check the labels on the cold boxes first.",
        "I spoke with the supplier yesterday and they promised a discount for next month.",
        "That is great news, because our costs for packaging went up quite a lot this spring.",
        "Okay."]
HELD_TALK = ["My sister moved to the coast last summer and she loves the quiet mornings there.",
             "Does she still work from home, or did she find a job in the town nearby?",
             "She opened a small bakery, and on weekends the line goes all the way down the street.",
             "I would love to visit sometime, maybe in the autumn when the tourists are gone."]


def held_out():
    """Cases written after the worker's rules and first run on them unchanged: voices, accents,
    sentences, gaps, bands and noise levels that no other case uses, in the kinds above (two and
    three voices, heard again, a whole turn higher, a short answer, an overlap, no pause, three
    telephone bands, hum and pink noise), each as AAC and as ALAC. A measure of what the rules
    do on material they were not tuned on; en-gb takes no variant, so the British voices are
    en-gb-x-rp."""
    man, man2, woman = "en-gb-x-rp+m5", "en-us+m6", "en-gb-x-rp+f1"
    woman2, man3 = "en-us+f5", "en-gb-scotland+m8"
    two = [(man, HELD[0]), (woman, HELD[1]), (man, HELD[2]), (woman, HELD[3])]
    men = [(man, HELD_TALK[0]), (man2, HELD_TALK[1]), (man, HELD_TALK[2]), (man2, HELD_TALK[3])]
    three = [(man2, HELD[0]), (woman2, HELD[1]), (man3, HELD[2]), (man2, HELD[3]), (woman2, HELD[4]),
             (man3, HELD[5])]
    one = [(woman2, HELD[i]) for i in range(4)]
    kinds = [("man / woman", two, 0.8, "ABAB"),
             ("two men", men, 0.8, "ABAB"),
             ("three voices", three, 0.8, "ABCABC"),
             ("one voice x4", one, 0.8, "AAAA"),
             ("one man x4", [(man3, HELD_TALK[i]) for i in range(4)], 0.8, "AAAA"),
             ("man / woman heard twice", two * 2, 0.8, "AB" * 4),
             ("two men heard twice", men * 2, 0.8, "AB" * 4),
             ("three voices heard twice", three * 2, 0.8, "ABCABC" * 2),
             ("man / woman, the man and another man between, man / woman", two + men + two, 0.8, "ABABACACABAB"),
             ("one voice, a turn -p 57", [(man, HELD[0]), (man + " -p 57", HELD[1]), (man, HELD[2])], 1.0, "AAA"),
             ("one voice, a turn -p 63", [(woman, HELD[0]), (woman + " -p 63", HELD[1]), (woman, HELD[2])], 1.0,
              "AAA"),
             ("one voice, turns -p 44 / -p 56", [(man2 + " -p 44", HELD_TALK[0]), (man2 + " -p 56", HELD_TALK[1]),
                                                 (man2 + " -p 44", HELD_TALK[2]), (man2 + " -p 56", HELD_TALK[3])],
              1.0, "AAAA"),
             ("short answer Okay.", [(man2, HELD[0]), (woman, HELD[1]), (man2, HELD[2]), (woman, HELD[6]),
                                     (man2, HELD[3])], 0.8, "ABABA"),
             ("overlap 1.2 s man / woman", [(man, HELD[0] + " " + HELD[2]), (woman2, HELD[1] + " " + HELD[3]),
                                            (man, HELD[4]), (woman2, HELD[5])], -1.2, "ABAB"),
             ("no pause man / woman", two, 0.0, "ABAB")]
    for band in ("band 250-3500", "phone 300-3400", "rate 8000"):
        kinds += [("%s: man / woman" % band, two, 0.8, "ABAB", band),
                  ("%s: two men" % band, men, 0.8, "ABAB", band),
                  ("%s: one voice x4" % band, one, 0.8, "AAAA", band),
                  ("%s: man / woman heard twice" % band, two * 2, 0.8, "AB" * 4, band)]
    for level in ("-30", "-20", "-14"):
        kinds.append(("hum %s: three voices" % level, three, 0.8, "ABCABC", "hum " + level))
    kinds.append(("pinknoise -30: man / woman", two, 0.8, "ABAB", "pinknoise -30"))
    return in_both_codecs(kinds, "held out: ")


# Sentences and questions of the second held-out set, which no other case says.
UNSEEN = ["The train to the airport leaves every twenty minutes from the second platform.",
          "I left my umbrella in the office, so I will need to borrow one on the way back.",
          "Our neighbours painted their fence blue and now the whole street wants to do the same.",
          "The library closes early on Saturdays, but the reading room stays open until six.",
          "We could try the new restaurant near the river if the weather stays this nice.",
          "My brother fixed the old bicycle and rode it all the way to the lake yesterday."]
QUESTIONS = ["Did you remember to lock the back door before we left?",
             "Is the printer on the second floor working again?",
             "Would you mind sending me the notes from this morning?",
             "Have you seen the new timetable for the summer?"]
ANSWERS = ["Yes, I did.", "Not yet.", "Of course.", "I think so."]


def unseen():
    """A second held-out set, written after the rules and first run on them unchanged: real
    readers whose short command or answer is heard twice (every pairing of the LibriVox reader's
    clips with goforward.raw, and the other recordings of pocketsphinx-testdata), full band and on
    the phone; flite's and festival's voices (recorded people resynthesised) of either sex, alone,
    in pairs and three at once, with short answers over a telephone's band; whole turns moved by
    sox's pitch, which moves the formants with it, by 1 to 4 semitones up and down; questions whose
    end rises; and long meetings of two voices (twelve and eight minutes), each as AAC and ALAC."""
    reader = [("file", c[5:]) for c in READER_A]
    cards = [("file", c[5:]) for c in READER_B]
    slt, rms, awb, kal = "flite:slt", "flite:rms", "flite:awb", "flite:kal16"
    hts, ked = "festival:cmu_us_slt_arctic_hts", "festival:ked_diphone"
    kinds = []
    # A reader, and another man's recorded command said twice, the second time the same recording.
    for i, j in ((0, 3), (1, 4), (2, 0), (3, 1), (4, 2), (2, 4)):
        kinds.append(("reader A %d %d / goforward twice" % (i, j), [reader[i], GOFORWARD, reader[j], GOFORWARD],
                      1.0, "ABAB"))
    for short, name in ((NUMBERS, "numbers"), (SOMETHING, "something"), (DIGITS, "digits")):
        kinds.append(("reader A 1 3 / %s twice" % name, [reader[1], short, reader[3], short], 1.0, "ABAB"))
    kinds.append(("cards / digits twice", [cards[0], DIGITS, cards[3], DIGITS], 1.0, "ABAB"))
    kinds.append(("reader A / goforward twice / flite:slt", [reader[2], GOFORWARD, (slt, UNSEEN[0]), reader[4],
                                                             GOFORWARD, (slt, UNSEEN[1])], 1.0, "ABCABC"))
    for band in ("phone 300-3400", "band 300-3400"):
        kinds.append(("%s: reader A 0 3 / goforward twice" % band, [reader[0], GOFORWARD, reader[3], GOFORWARD],
                      1.0, "ABAB", band))
    # One voice alone, four turns; and one reader's clips.
    for v in (slt, rms, awb, kal, hts, ked):
        kinds.append(("one voice %s x4" % v, [(v, UNSEEN[i]) for i in range(4)], 0.8, "AAAA"))
        kinds.append(("phone 300-3400: one voice %s x4" % v, [(v, UNSEEN[i]) for i in range(4)], 0.8, "AAAA",
                      "phone 300-3400"))
    kinds.append(("reader A 4 0 2", [reader[4], reader[0], reader[2]], 1.0, "AAA"))
    # Two voices and three.
    for x, y in ((rms, slt), (awb, slt), (ked, hts), (kal, hts), (rms, awb), ("en-us+f4", rms), (reader[0][0], rms)):
        said = [reader[k] if x == "file" else (x, UNSEEN[2 * k]) for k in (0, 1)]
        kinds.append(("%s / %s" % (x if x != "file" else "reader A", y),
                      [said[0], (y, UNSEEN[1]), said[1], (y, UNSEEN[3])], 0.8, "ABAB"))
    # A woman's short answers to a man, and three voices, over a telephone's band.
    for x, y in ((rms, slt), (ked, hts), ("en+m4", "en+f4"), (awb, slt)):
        for band in ("phone 300-3400", "band 300-3400"):
            kinds.append(("%s: %s asks, %s answers" % (band, x, y),
                          [c for k in range(4) for c in ((x, QUESTIONS[k]), (y, ANSWERS[k]))], 0.8, "AB" * 4, band))
    kinds.append(("full band: flite:rms asks, flite:slt answers",
                  [c for k in range(4) for c in ((rms, QUESTIONS[k]), (slt, ANSWERS[k]))], 0.8, "AB" * 4))
    for band in (None, "phone 300-3400"):
        kinds.append(("%s: three voices rms / slt / awb" % (band or "full band"),
                      [(v, UNSEEN[k]) for k, v in enumerate((rms, slt, awb) * 2)], 0.8, "ABCABC", band))
    # A whole turn moved by sox's pitch (hundredths of a semitone), formants and all.
    for v, shift in ((rms, "100"), (rms, "-100"), (slt, "100"), (hts, "150"), ("en-us", "100"), ("en+f2", "-100"),
                     (awb, "200"), (slt, "-300"), (rms, "400")):
        kinds.append(("pitch %s: %s, a whole turn" % (shift, v),
                      [(v, UNSEEN[0]), (v + " | pitch " + shift, UNSEEN[1]), (v, UNSEEN[2])], 1.0, "AAA"))
    kinds.append(("pitch 100: reader A, a whole clip", [reader[0], ("file pitch 100", reader[1][1]), reader[2]], 1.0,
                  "AAA"))
    # Questions whose end rises among statements, one voice and two.
    kinds.append(("questions: flite:rms alone", [(rms, t) for pair in zip(UNSEEN, QUESTIONS) for t in pair], 0.8,
                  "A" * 8))
    kinds.append(("questions: en-us / en+f2", [c for k in range(4) for c in (("en-us", UNSEEN[k]),
                                                                             ("en+f2", QUESTIONS[k]))], 0.8, "AB" * 4))
    # Long meetings of two voices: statements, questions and answers.
    turns = [(rms, UNSEEN[k % 6]) if k % 4 == 0 else (slt, QUESTIONS[k % 4]) if k % 4 == 1 else
             (rms, ANSWERS[k % 4]) if k % 4 == 2 else (slt, UNSEEN[(k + 3) % 6]) for k in range(200)]
    long_meeting = []
    for k in range(len(turns)):  # up to twelve minutes, a turn and 0.8 s each
        long_meeting.append(turns[k])
        seconds = sum(len(t[1]) for t in long_meeting) / 14.0 + 0.8 * len(long_meeting)
        if seconds > 720:
            break
    kinds.append(("twelve minutes of flite:rms / flite:slt", long_meeting, 0.8,
                  "".join("A" if v == rms else "B" for v, _ in long_meeting)))
    eight = [("en-us+m4" if k % 2 == 0 else "en-us+f4", (UNSEEN + QUESTIONS)[k % 10]) for k in range(130)]
    kinds.append(("eight minutes of en-us+m4 / en-us+f4", eight, 0.8, "AB" * 65))
    return in_both_codecs(kinds, "unseen: ")


def real_woman():
    """A fourth held-out set, first run on the worker as it stood: a real woman's short clips of
    two words (`WOMAN`) alone, between the LibriVox reader's long ones, with the cards' reader,
    with the reader and goforward's speaker or the cards' reader, and with synthetic women and
    men, at full band and over the phone, each as AAC and ALAC."""
    reader = [("file", c[5:]) for c in READER_A]
    cards = [("file", c[5:]) for c in READER_B]
    w = WOMAN
    kinds = [("real woman x6", w[:6], 0.8, "AAAAAA"),
             ("real woman / reader A", [w[0], reader[0], w[1], reader[1], w[2], reader[2]], 0.8, "ABABAB"),
             ("real woman / cards", [cards[0], w[3], cards[3], w[4]], 0.8, "ABAB"),
             ("real woman / reader A / goforward", [reader[3], w[5], GOFORWARD, reader[4], w[6], NUMBERS], 0.8,
              "ABCABC"),
             ("real woman / flite:slt", [w[0], ("flite:slt", UNSEEN[0]), w[1], ("flite:slt", UNSEEN[1])], 0.8,
              "ABAB"),
             ("real woman / en+f2", [("en+f2", FRESH[0]), w[2], ("en+f2", FRESH[1]), w[3]], 0.8, "ABAB")]
    for band in (None, "phone 300-3400"):
        prefix = band + ": " if band else ""
        kinds += [(prefix + "real woman / cards, three each", [cards[0], w[3], cards[3], w[4], cards[2], w[5]], 0.8,
                   "ABABAB", band),
                  (prefix + "reader A / real woman / cards", [reader[1], w[1], cards[1], reader[3], w[2], cards[4]],
                   0.8, "ABCABC", band),
                  (prefix + "real woman / en-us", [("en-us", S[0]), w[1], ("en-us", S[1]), w[2], ("en-us", S[2]),
                                                    w[3]], 0.8, "ABABAB", band),
                  (prefix + "real woman / en+m3", [w[4], ("en+m3", S[3]), w[5], ("en+m3", S[4]), w[6]], 0.8, "ABABA",
                   band),
                  (prefix + "real woman / flite:rms", [("flite:rms", S[0]), w[0], ("flite:rms", S[1]), w[7]], 0.8,
                   "ABAB", band)]
    for band in ("phone 300-3400", "rate 8000"):
        kinds.append(("%s: real woman x6" % band, w[2:8], 0.8, "AAAAAA", band))
        kinds.append(("%s: real woman / reader A" % band, [reader[2], w[4], reader[3], w[5], reader[4], w[6]], 0.8,
                      "ABABAB", band))
        kinds.append(("%s: real woman, two answers a turn / reader A" % band,
                      [reader[0], w[0], w[1], reader[1], w[2], w[3], reader[2], w[4], w[5]], 0.8, "ABBABBABB", band))
    return in_both_codecs(kinds, "real: ")


# Real people of KTuberling's sounds (ktuberling-data), one a language: the words of the game's own
# playground, each said alone (the themes' words, and the recordings made at another rate, are
# left out: they may be another sitting or another person).
WORD_LISTS = os.environ.get("SWEEP_WORDS", "/usr/share/ktuberling/sounds")
WORD_VOICES = ["de", "el", "fr", "lt", "sl", "wa", "nn", "uk", "gl"]
WORD_FEW = ["ga", "ro"]


def sample_rate(path):
    """The rate a recording decodes at, read from its header: a WAV's, an Ogg Vorbis stream's
    identification header, or 48 kHz for Ogg Opus (which always decodes at that rate)."""
    if path.endswith(".wav"):
        with wave.open(path, "rb") as w:
            return w.getframerate()
    with open(path, "rb") as f:
        head = f.read(4096)
    if b"OpusHead" in head:
        return 48000
    at = head.find(b"\x01vorbis")
    if at < 0:
        raise ValueError("%s: neither WAV, Vorbis nor Opus" % path)
    return struct.unpack("<I", head[at + 12:at + 16])[0]


def word_turns(language, words):
    """The turns of `language`: its words in order of name, `words` a turn."""
    folder = os.path.join(WORD_LISTS, language)
    said = []
    for name in sorted(os.listdir(folder)):
        if name.split("_")[0] in ("egypt", "moon", "butterflies"):
            continue
        if sample_rate(os.path.join(folder, name)) in (44100, 48000):
            said.append(os.path.join(folder, name))
    # Pauses of 0.35 s between words: longer than those the reference speech bridges.
    return [("words 0.35", "|".join(said[i:i + words])) for i in range(0, len(said) - words + 1, words)]


def alone(voice, t):
    """One real person alone: six turns at full band, six others over the phone, four at 8 kHz
    (`t(voice, k)` is the voice's k-th turn)."""
    return [("%s x6" % voice, [t(voice, k) for k in range(6)], 0.8, "AAAAAA"),
            ("phone 300-3400: %s x6" % voice, [t(voice, k + 6) for k in range(6)], 0.8, "AAAAAA", "phone 300-3400"),
            ("rate 8000: %s x4" % voice, [t(voice, k + 12) for k in range(4)], 0.8, "AAAA", "rate 8000")]


def word_lists():
    """A fifth held-out set, first run on the worker as it stood: real people of nine languages
    saying words one at a time (`WORD_VOICES`, four a turn, and `WORD_FEW`, three), each alone, in
    every pair of them and in threes, at full band, over the phone and at 8 kHz, each as AAC and
    ALAC. The words' pitch moves far more from word to word than a sentence's does, and a turn
    ends on one word said falling."""
    turns = {v: word_turns(v, 4) for v in WORD_VOICES}
    turns.update({v: word_turns(v, 3) for v in WORD_FEW})

    def t(voice, k):
        return turns[voice][k % len(turns[voice])]
    kinds = [kind for v in WORD_VOICES for kind in alone(v, t)]
    for v in WORD_FEW:
        kinds.append(("%s x3" % v, [t(v, k) for k in range(3)], 0.8, "AAA"))
    for i, (a, b) in enumerate(itertools.combinations(WORD_VOICES, 2)):
        k = i % 6
        kinds.append(("%s / %s" % (a, b), [t(a, k), t(b, k), t(a, k + 6), t(b, k + 6), t(a, k + 12), t(b, k + 12)],
                      0.8, "ABABAB"))
        if i % 3 == 0:
            kinds.append(("phone 300-3400: %s / %s" % (a, b), [t(a, 1), t(b, 2), t(a, 3), t(b, 4)], 0.8, "ABAB",
                          "phone 300-3400"))
        if i % 3 == 1:
            kinds.append(("rate 8000: %s / %s" % (a, b), [t(a, 7), t(b, 8), t(a, 9), t(b, 10)], 0.8, "ABAB",
                          "rate 8000"))
    for i, (a, b, c) in enumerate(itertools.combinations(WORD_VOICES, 3)):
        if i % 7 == 0:
            kinds.append(("%s / %s / %s" % (a, b, c), [t(a, 0), t(b, 1), t(c, 2), t(a, 3), t(b, 4), t(c, 5)], 0.8,
                          "ABCABC"))
    for v, m in zip(WORD_FEW, WORD_VOICES):
        kinds.append(("%s / %s" % (v, m), [t(m, 14), t(v, 0), t(m, 15), t(v, 1), t(m, 16), t(v, 2)], 0.8, "ABABAB"))
    return in_both_codecs(kinds, "words: ")


# Real people saying whole sentences: the prompts of asterisk-core-sounds (G.722 at 16 kHz), one
# person a folder: Allison (American English, and Mexican Spanish: one person), June (Canadian
# French), Carlo (Italian, a man whose pitch lies near 160 Hz, as high as the women's) and the
# Russian woman.
PROMPTS = os.environ.get("SWEEP_PROMPTS", "/usr/share/asterisk/sounds")
PROMPT_VOICES = {"al": "en_US_f_Allison", "ju": "fr_CA_f_June", "ca": "it_IT_m_Carlo", "ru": "ru_RU_f_IvrvoiceRU",
                 "as": "es_MX_f_Allison"}


def prompt_turns(voice):
    """A voice's prompts of 1.8 to 6 s (G.722 holds 8000 bytes a second), in order of name, each a
    turn with its silence cut away (a clip of words said one at a time, of one word); and its
    numbers 0 to 9, each said alone, as short answers."""
    folder = os.path.join(PROMPTS, PROMPT_VOICES[voice])
    said = [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".g722")]
    turns = [("words 0", p) for p in said if 1.8 <= os.path.getsize(p) / 8000.0 <= 6.0]
    return turns, [("words 0", os.path.join(folder, "digits", "%d.g722" % n)) for n in range(10)]


def prompts():
    """Real people's sentences, first run on the worker as it stood: each of the four alone, every
    pair and three of them, a pair with short answers (one of them says a number), at full band,
    over the phone and at 8 kHz, each as AAC and ALAC; and Allison in English and in Spanish, one
    person."""
    turns = {v: prompt_turns(v) for v in PROMPT_VOICES}

    def t(voice, k):
        return turns[voice][0][k % len(turns[voice][0])]
    main = ["al", "ju", "ca", "ru"]
    kinds = [kind for v in main for kind in alone(v, t)]
    kinds.append(("al / as x6", [t(v, 20 + k // 2) for k, v in enumerate(["al", "as"] * 3)], 0.8, "AAAAAA"))
    for i, (a, b) in enumerate(itertools.combinations(main, 2)):
        k = 16 + 4 * i
        kinds.append(("%s / %s" % (a, b), [t(v, k + n // 2) for n, v in enumerate([a, b] * 3)], 0.8, "ABABAB"))
        kinds.append(("phone 300-3400: %s / %s" % (a, b), [t(a, k + 3), t(b, k + 3), t(a, k + 40), t(b, k + 40)],
                      0.8, "ABAB", "phone 300-3400"))
        kinds.append(("rate 8000: %s / %s" % (a, b), [t(a, k + 41), t(b, k + 41), t(a, k + 42), t(b, k + 42)], 0.8,
                      "ABAB", "rate 8000"))
        kinds.append(("answers: %s / %s" % (a, b), [x for n in range(3) for x in (t(a, k + 43 + n),
                                                                                   turns[b][1][(i + 3 * n) % 10])],
                      0.8, "ABABAB"))
    for i, (a, b, c) in enumerate(itertools.combinations(main, 3)):
        k = 30 + 3 * i
        kinds.append(("%s / %s / %s" % (a, b, c), [t(a, k), t(b, k), t(c, k), t(a, k + 1), t(b, k + 1), t(c, k + 1)],
                      0.8, "ABCABC"))
    return in_both_codecs(kinds, "people: ")


# Sentences, questions and one-word answers of the fresh set, which no other case says.
FRESH = ["The bakery on the corner sells out of rye bread before eight most mornings.",
         "Somebody left a bicycle chained to the gate, and it has been there for a week.",
         "When the snow melts, the path along the canal turns into a river of mud.",
         "My grandfather kept bees behind the shed, and every August we helped with the honey.",
         "The ferry was late again, so half the passengers missed the last bus into town.",
         "We painted the kitchen yellow, which looked far brighter than the colour on the tin.",
         "The new dentist asks far too many questions while your mouth is full of tools.",
         "Nobody could find the key to the attic, so the old letters stayed up there for years."]
FRESH_Q = ["Where did you park the car?", "Are the tickets still on the table?",
           "How long does the soup need to cook?", "Who told you about the concert?",
           "Can you hear the rain on the roof?", "Did the plumber ever call back?"]
FRESH_A = ["Outside.", "Yes.", "Twenty minutes.", "Maria.", "No.", "Tomorrow."]


def fresh():
    """A third held-out set, written before the worker was first run on it and never tuned to:
    espeak-ng accents and variants no other case uses (Caribbean, Lancaster, West Midlands and
    Scottish English; the croak, klatt, belinda, john, aunty, edward, grandma and paul variants),
    festival's kal and flite's 8 kHz kal, the pocketsphinx-testdata readers in other orders and
    with other partners, and new sentences, questions and one-word answers: one voice alone (also
    a monologue whose turns move in pitch and rate, and one voice over a telephone's band under
    noise), two voices at gaps from none to 2.5 s, in a room's echo, under hum, and over the phone
    with noise, three voices, and meetings of four and five minutes; each as AAC and as ALAC.
    Effects joined with ", " apply in order: "pinknoise -33, phone 300-3400" is a noisy line."""
    reader = [("file", c[5:]) for c in READER_A]
    cards = [("file", c[5:]) for c in READER_B]
    car, lan, mid, sco = "en-029+m2", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-gb-scotland+f3"
    croak, klatt, belinda, john = "en+croak", "en-us+klatt4", "en+belinda", "en-us+john"
    aunty, edward, grandma, paul = "en+aunty", "en-us+edward", "en+grandma", "en-us+paul"
    kal, kal8, slt, awb, rms = "festival:kal_diphone", "flite:kal", "flite:slt", "flite:awb", "flite:rms"
    asks = lambda x, y, n=6: [c for k in range(n) for c in ((x, FRESH_Q[k]), (y, FRESH_A[k]))]
    kinds = []
    # One voice alone.
    for v in (car, lan, croak, klatt, belinda, kal, kal8, "en+m2", "en-us+f5"):
        kinds.append(("one voice %s x4" % v, [(v, FRESH[k]) for k in (1, 4, 6, 2)], 0.9, "AAAA"))
    kinds.append(("one voice en-us+f5 asks and answers herself", asks("en-us+f5", "en-us+f5"), 0.7, "A" * 12))
    moves = ["-p 35 -s 140", "-p 60 -s 175", "-p 45 -s 120", "-p 70 -s 160", "-p 30 -s 190", "-p 55 -s 130"]
    kinds.append(("monologue %s, pitch and rate moving" % mid,
                  [(mid + " " + moves[k % 6], FRESH[k % 8]) for k in range(12)], 0.6, "A" * 12))
    kinds.append(("cards 5 3 1 4 2", [cards[k] for k in (4, 2, 0, 3, 1)], 0.6, "A" * 5))
    kinds.append(("reader A 4 0 3 1 2", [reader[k] for k in (4, 0, 3, 1, 2)], 0.6, "A" * 5))
    kinds.append(("reverb 65: one voice en-029 x4", [("en-029", FRESH[k]) for k in range(4)], 0.9, "AAAA",
                  "reverb 65"))
    kinds.append(("pinknoise -30, phone 300-3400: one voice en+m2 x4", [("en+m2", FRESH[k]) for k in range(4, 8)],
                  0.9, "AAAA", "pinknoise -30, phone 300-3400"))
    kinds.append(("brownnoise -28, phone 300-3400: one voice %s x4" % aunty, [(aunty, FRESH[k]) for k in range(4)],
                  0.9, "AAAA", "brownnoise -28, phone 300-3400"))
    # Two voices.
    kinds += [
        ("%s / %s+f4" % (car, lan), [(car, FRESH[0]), (lan + "+f4", FRESH[1]), (car, FRESH[2]),
                                     (lan + "+f4", FRESH[3])], 0.9, "ABAB"),
        ("%s / en+klatt, two men" % croak, [(croak, FRESH[4]), ("en+klatt", FRESH[5]), (croak, FRESH[6]),
                                            ("en+klatt", FRESH[7])], 0.9, "ABAB"),
        ("%s asks, %s answers in a word" % (john, belinda), asks(john, belinda), 0.7, "AB" * 6),
        ("%s / %s" % (kal, slt), [(kal, FRESH[0]), (slt, FRESH[2]), (kal, FRESH[4]), (slt, FRESH[6])], 0.9, "ABAB"),
        ("%s / %s, two men" % (awb, kal), [(awb, FRESH[1]), (kal, FRESH[3]), (awb, FRESH[5]), (kal, FRESH[7])], 0.9,
         "ABAB"),
        ("cards / %s" % rms, [cards[3], (rms, FRESH[0]), cards[1], (rms, FRESH[1])], 0.9, "ABAB"),
        ("reader A 3 4 / %s" % car, [reader[3], (car, FRESH[2]), reader[4], (car, FRESH[3])], 0.9, "ABAB"),
        ("digits / %s" % grandma, [DIGITS, (grandma, FRESH[5]), DIGITS, (grandma, FRESH_Q[2])], 0.9, "ABAB"),
        ("no pause %s / %s" % (paul, sco), [(paul, FRESH[0]), (sco, FRESH[1]), (paul, FRESH[2]), (sco, FRESH[3])],
         0.0, "ABAB"),
        ("gap 0.3 en-029 / %s" % slt, [("en-029", FRESH[4]), (slt, FRESH[5]), ("en-029", FRESH[6]),
                                       (slt, FRESH[7])], 0.3, "ABAB"),
        ("gap 2.5 en+m2 / en-us+f5", [("en+m2", FRESH[6]), ("en-us+f5", FRESH_Q[0]), ("en+m2", FRESH_A[0]),
                                      ("en-us+f5", FRESH[7])], 2.5, "ABAB"),
        ("reverb 65: %s / %s" % (edward, aunty), [(edward, FRESH[0]), (aunty, FRESH[1]), (edward, FRESH[2]),
                                                  (aunty, FRESH[3])], 0.9, "ABAB", "reverb 65"),
        ("hum -27: %s / %s, two men" % (rms, mid), [(rms, FRESH[4]), (mid, FRESH[5]), (rms, FRESH[6]),
                                                    (mid, FRESH[7])], 0.9, "ABAB", "hum -27"),
        ("pinknoise -33, phone 300-3400: %s asks, %s answers" % (john, belinda), asks(john, belinda, 4), 0.7, "AB" * 4,
         "pinknoise -33, phone 300-3400"),
        ("%s -p 30 -s 150 / en+f5" % lan, [(lan + " -p 30 -s 150", FRESH[0]), ("en+f5", FRESH[1]),
                                           (lan + " -p 30 -s 150", FRESH[2]), ("en+f5", FRESH_A[3])], 0.9, "ABAB"),
        ("something / reader A 2 0 / numbers", [SOMETHING, reader[2], NUMBERS, reader[0]], 0.9, "ABAB"),
        ("phone 300-3400: %s / %s, two men" % (edward, awb), [(edward, FRESH[1]), (awb, FRESH[2]),
                                                            (edward, FRESH[3]), (awb, FRESH[4])], 0.9, "ABAB",
         "phone 300-3400"),
        ("en+klatt -s 200 asks, en-us+f5 -p 65 answers in a word", asks("en+klatt -s 200", "en-us+f5 -p 65", 5), 1.2,
         "AB" * 5),
    ]
    # Three voices.
    kinds += [
        ("three voices %s / %s / %s" % (car, belinda, awb), [(v, FRESH[k]) for k, v in enumerate((car, belinda, awb) * 2)],
         0.8, "ABCABC"),
        ("three voices reader A / cards / %s" % slt, [reader[1], cards[2], (slt, FRESH[0]), reader[4], cards[0],
                                                      (slt, FRESH[1])], 0.8, "ABCABC"),
        ("three voices %s / %s / %s asking" % (kal, sco, klatt),
         [(v, (FRESH_Q + FRESH)[k]) for k, v in enumerate((kal, sco, klatt) * 3)], 0.8, "ABC" * 3),
        ("phone 300-3400: three voices %s / %s / %s" % (paul, aunty, kal),
         [(v, FRESH[k]) for k, v in enumerate((paul, aunty, kal) * 2)], 0.8, "ABCABC", "phone 300-3400"),
        ("three voices out of order %s / en+m2 / en-us+f5" % croak,
         [((croak, "en+m2", "en-us+f5")["ABC".index(t)], (FRESH + FRESH_Q)[k])
          for k, t in enumerate("ABACBCAB")], 0.8, "ABACBCAB"),
    ]
    # Meetings of four and five minutes: statements, questions and one-word answers, uneven turns.
    four, five = [], []
    for k in range(72):
        v = mid if k % 3 != 1 else "en-us+f5"
        four.append((v, (FRESH, FRESH_Q, FRESH_A)[k % 3][k % 6]))
    order = "ABCABACBCABCCABA" * 4
    for k, t in enumerate(order):
        five.append(((car, belinda, awb)["ABC".index(t)], (FRESH + FRESH_Q)[k % 14]))
    kinds.append(("four minutes of %s / en-us+f5" % mid, four, 0.8,
                  "".join("A" if v == mid else "B" for v, _ in four)))
    kinds.append(("five minutes of %s / %s / %s" % (car, belinda, awb), five, 0.8, order))
    return in_both_codecs(kinds, "fresh: ")


def orders():
    """One reader's clips in other orders and with other pauses (the reader of the cards, whose
    shortest clip lies nearest the line between one voice and two, and the LibriVox reader): one
    label whatever order and pauses they come in."""
    cards = [("file", c[5:]) for c in READER_B]
    reader = [("file", c[5:]) for c in READER_A]
    kinds = []
    for order in ((1, 2, 0, 3, 4), (3, 1, 2, 0, 4), (4, 2, 1, 0, 3), (4, 0, 3, 1, 2), (0, 4, 2, 1, 3),
                  (2, 4, 3, 0, 1)):
        for gap in (0.6, 1.5):
            kinds.append(("cards %s gap %.1f" % (" ".join(str(k + 1) for k in order), gap), [cards[k] for k in order],
                          gap, "A" * 5))
    for order in ((2, 4, 0, 1, 3), (3, 0, 4, 2, 1)):
        kinds.append(("reader A %s gap 0.9" % " ".join(str(k) for k in order), [reader[k] for k in order], 0.9,
                      "A" * 5))
    return [("order: " + name, clips, gap, turns) for name, clips, gap, turns in kinds]


# Sentences, questions and answers of the fourth held-out set.
CHECK = ["The library closes early on Sundays, so we usually study at the cafe instead.",
         "Our neighbour plays the trumpet every evening, and the dog howls along with him.",
         "The train to the coast was so crowded that we stood all the way to the sea.",
         "She planted tomatoes along the fence, but the birds ate most of them in July.",
         "I lost my umbrella on the bus and had to run home through the storm.",
         "The old clock in the hall stopped at midnight, and nobody has wound it since.",
         "We found a little shop that repairs shoes while you wait, which is rare now.",
         "His brother builds boats in a barn by the river, one every two summers."]
CHECK_Q = ["Is the kettle on?", "What time does the market open?", "Have you seen my glasses?",
           "Why is the door open?", "Could you pass the salt?", "Did anyone feed the cat?"]
CHECK_A = ["Not yet.", "Seven.", "Upstairs.", "The wind.", "Sure.", "I did."]


def checks():
    """A fourth held-out set, written before the worker was run on it: espeak-ng variants no other
    case uses (Andy, Annie, Mike, Linda, Boris, Steph, Travis, Zac, Norbert, Shelby, Grandpa, m5),
    flite's awb and kal16, the readers in other orders, and new sentences, questions and one-word
    answers: one voice alone (also over the phone, under noise, asking and answering himself, a
    whole turn moved by sox's pitch), two voices (also over the phone, with no pause, in an echo),
    three voices, and a three-minute meeting; each as AAC and as ALAC."""
    reader = [("file", c[5:]) for c in READER_A]
    cards = [("file", c[5:]) for c in READER_B]
    andy, annie, mike, linda = "en+Andy", "en+Annie", "en+Mike", "en+linda"
    boris, steph, travis, zac = "en-us+boris", "en-gb-x-rp+steph", "en-us+travis", "en+zac"
    norbert, shelby, grandpa, m5 = "en+norbert", "en-us+shelby", "en+grandpa", "en+m5"
    awb16, kal16 = "flite:awb", "flite:kal16"
    asks = lambda x, y, n=6: [c for k in range(n) for c in ((x, CHECK_Q[k]), (y, CHECK_A[k]))]
    out = []
    for v in (andy, annie, mike, linda, boris, steph, travis, norbert, grandpa, m5, kal16):
        out.append(("one voice %s x4" % v, [(v, CHECK[k]) for k in (0, 3, 5, 7)], 0.9, "AAAA"))
    out.append(("phone 300-3400: one voice %s x4" % travis, [(travis, CHECK[k]) for k in range(4)], 0.9, "AAAA",
                "phone 300-3400"))
    out.append(("brownnoise -30: one voice %s x4" % linda, [(linda, CHECK[k]) for k in range(4, 8)], 0.9, "AAAA",
                "brownnoise -30"))
    out.append(("one voice %s asks and answers himself" % mike, asks(mike, mike), 0.7, "A" * 12))
    out.append(("reader A 2 4 1", [reader[k] for k in (2, 4, 1)], 0.8, "AAA"))
    out.append(("cards 2 4 1 5", [cards[k] for k in (1, 3, 0, 4)], 0.8, "AAAA"))
    out.append(("pitch 250: %s, a whole turn" % steph, [(steph, CHECK[0]), (steph + " | pitch 250", CHECK[1]),
                                                       (steph, CHECK[2])], 1.0, "AAA"))
    pairs = [(andy, annie), (mike, linda), (boris, steph), (travis, zac), (norbert, shelby), (grandpa, m5),
             (andy, mike), (annie, linda), (awb16, boris), (kal16, annie)]
    for x, y in pairs:
        out.append(("%s / %s" % (x, y), [(x, CHECK[0]), (y, CHECK[1]), (x, CHECK[2]), (y, CHECK[3])], 0.8, "ABAB"))
    out.append(("phone 300-3400: %s / %s" % (mike, linda), [(mike, CHECK[4]), (linda, CHECK[5]), (mike, CHECK[6]),
                                                           (linda, CHECK[7])], 0.8, "ABAB", "phone 300-3400"))
    out.append(("%s asks, %s answers" % (annie, travis), asks(annie, travis), 0.7, "AB" * 6))
    out.append(("no pause %s / %s" % (steph, boris), [(steph, CHECK[2]), (boris, CHECK[3]), (steph, CHECK[4]),
                                                     (boris, CHECK[5])], 0.0, "ABAB"))
    out.append(("reverb 60: %s / %s" % (zac, linda), [(zac, CHECK[0]), (linda, CHECK[1]), (zac, CHECK[2]),
                                                     (linda, CHECK[3])], 0.8, "ABAB", "reverb 60"))
    out.append(("reader A / %s" % travis, [reader[1], (travis, CHECK[0]), reader[3], (travis, CHECK[1])], 0.9,
                "ABAB"))
    out.append(("cards / %s" % annie, [cards[2], (annie, CHECK[2]), cards[4], (annie, CHECK[3])], 0.9, "ABAB"))
    out.append(("three voices %s / %s / %s" % (andy, linda, boris),
                [(v, CHECK[k]) for k, v in enumerate((andy, linda, boris) * 2)], 0.8, "ABCABC"))
    out.append(("three voices out of order %s / %s / %s" % (mike, annie, zac),
                [((mike, annie, zac)["ABC".index(t)], (CHECK + CHECK_Q)[k]) for k, t in enumerate("ABCBACAB")], 0.8,
                "ABCBACAB"))
    meet = []
    order = "ABABBABAAB" * 6
    for k, t in enumerate(order):
        meet.append(((norbert, steph)["AB".index(t)], (CHECK, CHECK_Q, CHECK_A)[k % 3][k % 6]))
    out.append(("three minutes of %s / %s" % (norbert, steph), meet, 0.8, order))
    return in_both_codecs(out, "check: ")


def answers():
    """One voice's one-word answers, which fall to the floor of its pitch, beside another man's
    answer below the man around it; and whole turns of a little less than three seconds moved by
    sox's pitch: each as AAC and as ALAC."""
    asks = lambda x, n=6: [c for k in range(n) for c in ((x, CHECK_Q[k]), (x, CHECK_A[k]))]
    out = []
    for v in ("en+Andy", "en-us+boris", "en+m3", "flite:awb"):
        out.append(("one voice %s asks and answers himself" % v, asks(v), 0.7, "A" * 12))
    for x, y in (("en-us", "en+m3 -p 30"), ("en+m1", "en-us -p 35")):
        out.append(("a lower man's answer %s / %s" % (x, y), [(x, LONG[0]), (y, SHORT[0]), (x, LONG[1])], 1.0,
                    "ABA"))
    for v, shift in (("en+Mike", "200"), ("en-us+boris", "250"), ("en+m3", "-200")):
        out.append(("pitch %s: %s, a shorter whole turn" % (shift, v),
                    [(v, CHECK[0]), (v + " | pitch " + shift, CHECK_Q[1] + " " + CHECK_A[2]), (v, CHECK[2])], 1.0,
                    "AAA"))
    return in_both_codecs(out, "answers: ")


def more_answers():
    """The kinds of `answers` with other voices, sentences and shifts, written after the worker
    was changed for that group: another man's one-word answer below the man around it, turns of
    one voice moved by sox's pitch, from a whole turn of under three seconds down to a phrase of
    a second and a half, and another man's turn of that length at another pitch; each as AAC and
    as ALAC."""
    out = []
    for x, y, k in (("en+m3", "en-us -p 30", 1), ("en-us", "en+m1 -p 30", 2), ("en+Andy", "en-us -p 30", 3),
                    ("en+m1", "en+m3 -p 35", 0), ("en-us+boris", "en+m3 -p 30", 1), ("flite:awb", "en-us -p 30", 2)):
        out.append(("a lower man's answer %s / %s, %s" % (x, y, SHORT[k]), [(x, LONG[0]), (y, SHORT[k]), (x, LONG[1])],
                    1.0, "ABA"))
    turns = [CHECK_Q[1] + " " + CHECK_A[0], CHECK_Q[2] + " " + CHECK_A[3], CHECK_Q[5] + " " + CHECK_A[5]]
    for k, (v, shift) in enumerate((("en+Andy", "200"), ("en-us", "-250"), ("en+m1", "220"), ("flite:awb", "200"),
                                    ("en+m3", "250"), ("en-us+boris", "-200"))):
        out.append(("pitch %s: %s, a turn of two seconds" % (shift, v),
                    [(v, CHECK[0]), (v + " | pitch " + shift, turns[k % 3]), (v, CHECK[2])], 1.0, "AAA"))
    for v, shift in (("en-us", "-250"), ("en+m3", "250")):
        out.append(("pitch %s: %s, a phrase" % (shift, v),
                    [(v, CHECK[0]), (v + " | pitch " + shift, CHECK_Q[3] + " " + CHECK_A[4]), (v, CHECK[2])], 1.0,
                    "AAA"))
    for k, (x, y) in enumerate((("en-us", "en+m3 -p 30"), ("en+m1", "en-us -p 35"), ("en+Mike", "en-us+boris"),
                                ("en+m3", "en+m1"), ("en-us", "en+m1 -p 60"), ("en+Andy", "en-us+boris"))):
        out.append(("another man's turn of two seconds %s / %s" % (x, y), [(x, CHECK[0]), (y, turns[k % 3]),
                                                                           (x, CHECK[2])], 1.0, "ABA"))
    return in_both_codecs(out, "more answers: ")


def flutter():
    """A voice whose pitch wavers (espeak-ng's en+m1, with a flutter) over a telephone's band, at
    8 kHz and both: alone on four sentences of its own, alone with a whole turn moved by sox's
    pitch, and with a man of like pitch whose pitch holds steady (en+m3, en-us), on sentences no
    other case of these voices says there; each as AAC and as ALAC."""
    kinds = []
    for band in ("band 300-3400", "phone 300-3400", "rate 8000"):
        kinds += [("%s: one voice en+m1 x4" % band, [("en+m1", UNSEEN[i]) for i in range(4)], 0.8, "AAAA", band),
                  ("%s: en+m1, a turn moved by pitch 200" % band,
                   [("en+m1", UNSEEN[3]), ("en+m1 | pitch 200", UNSEEN[4]), ("en+m1", UNSEEN[5])], 1.0, "AAA", band),
                  ("%s: en+m3 / en+m1" % band, [("en+m3", UNSEEN[2]), ("en+m1", UNSEEN[3]), ("en+m3", UNSEEN[4]),
                                                ("en+m1", UNSEEN[5])], 0.8, "ABAB", band),
                  ("%s: en+m1 / en-us" % band, [("en+m1", UNSEEN[0]), ("en-us", UNSEEN[1]), ("en+m1", UNSEEN[4]),
                                                ("en-us", UNSEEN[5])], 0.8, "ABAB", band)]
    return in_both_codecs(kinds, "flutter: ")


# Questions whose end rises and the short answers a voice gives them itself, which no other case says.
ASKS_Q = ["Is the library open on Sundays?", "Did the parcel come this morning?", "Are we taking the early train?",
          "Have you watered the plants yet?", "Is it going to rain later?", "Do you still have my old map?",
          "Was the museum very busy?", "Can I borrow your ladder?"]
ASKS_A = ["Only in summer.", "Not yet.", "Yes, at seven.", "Twice already.", "Probably.", "It is in the car.",
          "Very.", "Of course."]
# ... and a second set of them, written after the worker was changed for the first, for other voices.
ASKS_Q2 = ["Is the bakery still open?", "Did you lock the car?", "Are the children asleep?",
           "Have you called your sister?", "Is there any milk left?", "Was the film any good?",
           "Do we need more stamps?", "Can you see the lighthouse?"]
ASKS_A2 = ["Until six.", "I think so.", "Finally.", "Not today.", "A little.", "Not really.", "Two books.",
           "Just about."]


def asks_himself():
    """One voice that asks questions (their ends rise) and answers each itself in a word or three,
    after short pauses: espeak-ng variants of either sex with a wide or lively intonation
    (Jacky, Henrique, pablo, Storm, rob, Alicia, Andrea, anika), flite's awb and festival's ked,
    four to eight questions each, at full band, and some over a telephone's band and at 8 kHz;
    each as AAC and as ALAC. Written before the worker was run on it. Then "other words": other
    questions and answers by other voices (Nguyen, Marco, UniRobot, Hugo, grandma, f5, flite's
    slt, festival's slt), written after the worker was changed for the first set."""
    def asks(voice, n, said=(ASKS_Q, ASKS_A)):
        return [c for k in range(n) for c in ((voice, said[0][k]), (voice, said[1][k]))]
    kinds = []
    for voice, n in (("en+Jacky", 6), ("en+Henrique", 8), ("en+pablo", 5), ("en+Storm", 4), ("en+rob", 7),
                     ("en+Alicia", 6), ("en+Andrea", 5), ("en+anika", 8), ("flite:awb", 6),
                     ("festival:ked_diphone", 4)):
        kinds.append(("%s, %d questions" % (voice, n), asks(voice, n), 0.5, "AA" * n))
    for band, voice, n in (("phone 300-3400", "en+Jacky", 6), ("phone 300-3400", "en+Andrea", 6),
                           ("band 300-3400", "en+pablo", 5), ("rate 8000", "en+rob", 4)):
        kinds.append(("%s: %s, %d questions" % (band, voice, n), asks(voice, n), 0.5, "AA" * n, band))
    other = (ASKS_Q2, ASKS_A2)
    for voice, n in (("en+Nguyen", 6), ("en+Marco", 7), ("en+UniRobot", 5), ("en+Hugo", 8), ("en+grandma", 6),
                     ("en+f5", 5), ("flite:slt", 6), ("festival:cmu_us_slt_arctic_hts", 4)):
        kinds.append(("other words, %s, %d questions" % (voice, n), asks(voice, n, other), 0.5, "AA" * n))
    for band, voice, n in (("phone 300-3400", "en+Marco", 6), ("phone 300-3400", "en+f5", 5),
                           ("band 300-3400", "en+Hugo", 6), ("rate 8000", "flite:slt", 5)):
        kinds.append(("%s: other words, %s, %d questions" % (band, voice, n), asks(voice, n, other), 0.5, "AA" * n,
                      band))
    return in_both_codecs(kinds, "asks himself: ")


RATE = 16000
HOP = RATE // 100  # 10 ms frames for the reference and the scoring
COLLAR = 25        # frames


def reference_speech(samples):
    """Whether each 10 ms frame of a clip is speech: within 35 dB of the clip's loudest frame,
    with pauses shorter than 0.3 s bridged."""
    n = len(samples) // HOP
    frames = samples[:n * HOP].astype(np.float64).reshape(n, HOP)
    level = 10 * np.log10((frames ** 2).mean(axis=1) + 1e-3)
    speech = level > level.max() - 35
    on = np.nonzero(speech)[0]
    for x, y in zip(on[:-1], on[1:]):
        if y - x <= 30:
            speech[x:y] = True
    return speech


def join(clips, gap_s, path):
    """Joins the clips with `gap_s` of silence between them into `path`; returns each clip's
    [start, end) in frames and the reference speech of the whole. Before a gap shorter than a
    phrase pause, each clip's own silence at its ends is cut away, so that voices meet. A negative
    gap overlaps each clip's start with the end of the one before by that much: both voices speak
    at once, mixed."""
    clipped, spans, at = [], [], 0
    step = int(round(gap_s * 100))
    for i, (voice, text) in enumerate(clips):
        with wave.open(clip(voice, text), "rb") as w:
            samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        said = reference_speech(samples)
        if gap_s < 0.5 and said.any():
            on = np.nonzero(said)[0]
            samples, said = samples[on[0] * HOP:(on[-1] + 1) * HOP], said[on[0]:on[-1] + 1]
        samples = samples[:len(said) * HOP]
        if i > 0:
            at = max(at + step, spans[-1][0])
        spans.append((at, at + len(said)))
        clipped.append((samples, said))
        at += len(said)
    n = max(end for _, end in spans)
    mixed, speech = np.zeros(n * HOP, dtype=np.int32), np.zeros(n, dtype=bool)
    for (start, end), (samples, said) in zip(spans, clipped):
        mixed[start * HOP:end * HOP] += samples
        speech[start:end] |= said
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(mixed, -32768, 32767).astype("<i2").tobytes())
    return spans, speech


def with_noise(path, noise, start_s=0.0):
    """Mixes noise under a WAV: "pinknoise -30", "brownnoise -36" or "hum -30" (a fan: brown noise
    and a 100 Hz hum with two harmonics), at that many dB below full scale, from `start_s` on; or
    "reverb 50", a room's echo of that reverberance; or "band 300-3400", a telephone's band, or
    "rate 8000", a telephone's sampling (the worker, or the codec, is then handed 8 kHz), or
    "phone 300-3400", both."""
    kind, level = noise.split()[:2]
    if kind in ("band", "rate", "phone"):
        # A telephone's band ("band 300-3400"), its 8 kHz ("rate 8000"), or both ("phone 300-3400").
        limited = path + ".limited.wav"
        effects = {"band": ["sinc", level], "rate": ["rate", level], "phone": ["sinc", level, "rate", "8000"]}[kind]
        subprocess.run(["sox", "-R", path, limited] + effects, check=True)
        os.replace(limited, path)
        return
    if kind == "reverb":  # a room's echo, at this reverberance (%), in place of noise
        echoed = path + ".echo.wav"
        subprocess.run(["sox", "-R", path, echoed, "reverb", level], check=True)
        os.replace(echoed, path)
        return
    with wave.open(path, "rb") as w:
        seconds = "%.3f" % (w.getnframes() / w.getframerate() - start_s)
    made, mixed = path + ".noise.wav", path + ".mixed.wav"
    sound = (["brownnoise", "vol", "0.5", "synth", "sine", "mix", "100", "synth", "sine", "mix", "200", "synth",
              "sine", "mix", "300"] if kind == "hum" else [kind])
    subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", made, "synth", seconds] + sound +
                   ["vol", level + "dB", "pad", "%.3f" % start_s], check=True)
    subprocess.run(["sox", "-R", "-m", path, made, mixed], check=True)
    os.replace(mixed, path)
    os.remove(made)


def through_codec(path, codec="aac"):
    """Replaces a WAV with its AAC (or ALAC) copy decoded again to 16 kHz mono, as an M4A import is."""
    m4a = path + ".m4a"
    quality = ["-b:a", "64k"] if codec == "aac" else []
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", path, "-c:a", codec] + quality + [m4a], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", m4a, "-ar", str(RATE), "-ac", "1", path], check=True)


def error_times(spans, speech, turns, segments):
    """(scored reference speech, missed, false alarm, confusion) in frames, with the labels mapped
    one to one onto the speakers so as to cover the most speech."""
    n = len(speech)
    ref = np.full(n, -1)
    speakers = sorted(set(turns))
    for (a, b), letter in zip(spans, turns):
        ref[a:b] = np.where(speech[a:b], speakers.index(letter), -1)
    names = sorted({s["anonymous_speaker"] for s in segments})
    hyp = np.full(n, -1)
    for s in segments:
        a, b = int(round(s["start_ms"] / 10)), int(round(s["end_ms"] / 10))
        hyp[a:min(b, n)] = names.index(s["anonymous_speaker"])
    scored = np.ones(n, dtype=bool)
    for (a, b), (c, d) in zip(spans, spans[1:]):  # two voices at once are not scored
        scored[c:min(b, d)] = False
    for edge in np.nonzero(np.diff(ref))[0] + 1:
        scored[max(0, edge - COLLAR):edge + COLLAR] = False
    ref, hyp = ref[scored], hyp[scored]
    both = (ref >= 0) & (hyp >= 0)
    overlap = np.zeros((len(speakers), max(len(names), 1)))
    np.add.at(overlap, (ref[both], hyp[both]), 1)
    if overlap.shape[0] > overlap.shape[1]:
        overlap = overlap.T
    best = max(sum(overlap[r, c] for r, c in enumerate(chosen))
               for chosen in itertools.permutations(range(overlap.shape[1]), overlap.shape[0]))
    total = int((ref >= 0).sum())
    return total, int(((ref >= 0) & (hyp < 0)).sum()), int(((ref < 0) & (hyp >= 0)).sum()), int(both.sum() - best)


class PrivatePulse:
    """A PulseAudio daemon of our own with one null sink, whose monitor is the source."""

    def __init__(self, folder):
        self.folder = folder
        with open(os.path.join(folder, "test.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native\n"
                    "load-module module-null-sink sink_name=sweep_sink\n" % folder)
        env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder, PULSE_RUNTIME_PATH=folder,
                   PULSE_STATE_PATH=folder)
        self.daemon = subprocess.Popen(["pulseaudio", "-n", "-F", os.path.join(folder, "test.pa"), "--daemonize=no",
                                        "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                                        "--high-priority=no"],
                                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.env = dict(os.environ, PULSE_SERVER="unix:%s/native" % folder)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                return
            time.sleep(0.2)
        self.stop()
        raise RuntimeError("the private PulseAudio daemon did not start")

    def stop(self):
        self.daemon.terminate()
        self.daemon.wait()

    def play_and_record(self, path):
        """Plays the WAV into the sink while recording its monitor; replaces the WAV with the
        recording, shifted so that it lines up with what was played."""
        recorded, padded = path + ".live.wav", path + ".padded.wav"
        with wave.open(path, "rb") as w:
            played = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        # Silence around it: the first second or so a new stream plays does not reach the
        # monitor, and the last is still in the server's buffers when the player ends.
        lead = np.zeros(2 * RATE, dtype="<i2")
        with wave.open(padded, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(np.concatenate([lead, played, lead]).tobytes())
        recorder = subprocess.Popen(["parecord", "--device=sweep_sink.monitor", "--rate=%d" % RATE, "--channels=1",
                                     "--format=s16le", "--file-format=wav", recorded], env=self.env)
        time.sleep(0.5)
        subprocess.run(["paplay", "--device=sweep_sink", padded], env=self.env, check=True)
        time.sleep(1.0)
        recorder.terminate()
        recorder.wait()
        with wave.open(recorded, "rb") as w:
            heard = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        heard = np.concatenate([heard, np.zeros(len(played), dtype="<i2")])

        def envelope(x):
            n = len(x) // HOP
            return np.log((x[:n * HOP].astype(np.float64).reshape(n, HOP) ** 2).mean(axis=1) + 1.0)
        a, b = envelope(played), envelope(heard)
        lags = [float(np.dot(a - a.mean(), b[k:k + len(a)] - b[k:k + len(a)].mean()))
                for k in range(len(b) - len(a) + 1)]
        start = int(np.argmax(lags)) * HOP
        heard = heard[start:start + len(played)]
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(heard.astype("<i2").tobytes())


def run(worker, case, pulse=None, trace=False):
    name, clips, gap_s, turns = case[:4]
    with tempfile.TemporaryDirectory() as d:
        audio = os.path.join(d, "joined.wav")
        spans, speech = join(clips, gap_s, audio)
        for effect in (case[5].split(", ") if len(case) > 5 and case[5] else []):
            # "hum -30 after 1": the noise starts with the second clip, the first part has none.
            words = effect.split()
            with_noise(audio, effect, spans[int(words[3])][0] / 100.0 if len(words) > 3 else 0.0)
        if len(case) > 4 and case[4]:
            through_codec(audio, case[4])
        if pulse is not None:
            pulse.play_and_record(audio)
            name += " live"
        request, response = os.path.join(d, "request.json"), os.path.join(d, "response.json")
        with open(request, "w") as f:
            json.dump({"audio_path": audio, "max_speakers": case[6] if len(case) > 6 else None, "model_path": d}, f)
        ran = subprocess.run(["/usr/bin/python3", worker, request, response] + (["--trace"] if trace else []),
                             check=True, stderr=subprocess.PIPE, text=True)
        with open(response) as f:
            segments = json.load(f)
    letters, got = {}, ""
    for start, end in spans:
        cover = {}
        for s in segments:
            a, b = max(start * 10, s["start_ms"]), min(end * 10, s["end_ms"])
            if a < b:
                cover[s["anonymous_speaker"]] = cover.get(s["anonymous_speaker"], 0) + b - a
        if not cover:
            got += "-"
            continue
        most = max(cover, key=cover.get)
        got += letters.setdefault(most, chr(ord("A") + len(letters)))
    labels = {s["anonymous_speaker"] for s in segments}
    right = got == turns and len(labels) == len(set(turns))
    times = error_times(spans, speech, turns, segments)
    line = "%s %s: expected %d %s, got %d %s, DER %.1f%%" % ("ok   " if right else "WRONG", name, len(set(turns)),
                                                          turns, len(labels), got, 100.0 * sum(times[1:]) / times[0])
    if trace:
        line += "".join("\n    " + rule for rule in ran.stderr.splitlines())
    return right, line, len(labels) - len(set(turns)), times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", default=WORKER)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", action="append", default=[], help="cases whose name holds this (repeatable)")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--live", action="store_true")
    args = parser.parse_args()
    todo = [c for c in cases() if not args.only or any(o in c[0] for o in args.only)]
    for c in todo:  # make the clips one at a time, so no two jobs write one clip
        for voice, text in c[1]:
            clip(voice, text)
    if args.live:
        with tempfile.TemporaryDirectory() as folder:
            pulse = PrivatePulse(folder)
            try:
                results = [run(args.worker, c, pulse, args.verbose) for c in todo]
            finally:
                pulse.stop()
    else:
        with ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda c: run(args.worker, c, trace=args.verbose), todo))
    wrong, fewer, more, totals = 0, 0, 0, np.zeros(4)
    for right, line, extra, times in results:
        wrong += not right
        fewer += extra < 0
        more += extra > 0
        totals += times
        if args.verbose or not right:
            print(line)
    print("%d of %d cases wrong" % (wrong, len(todo)))
    print("labels: %d cases right, %d with too few, %d with too many" % (len(todo) - fewer - more, fewer, more))
    total, missed, false_alarm, confusion = totals
    print("DER %.1f%% (missed %.1f%%, false alarm %.1f%%, confusion %.1f%%) over %.0f s of speech" % (
        100 * (missed + false_alarm + confusion) / total, 100 * missed / total, 100 * false_alarm / total,
        100 * confusion / total, total / 100))
    return 0


if __name__ == "__main__":
    sys.exit(main())
