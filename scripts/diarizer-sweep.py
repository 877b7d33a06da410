#!/usr/bin/python3
"""Runs the local diarizer over a sweep of joined recordings and counts the wrong cases.

Usage: scripts/diarizer-sweep.py [--worker PATH] [--jobs N] [--only SUBSTRING] [--verbose]

Each case joins clips (espeak-ng voices at several rates and pitches, or pocketsphinx-testdata
readers) with a gap of silence after each, runs the worker on the joined 16 kHz mono WAV and
gives each clip the speaker that covers most of it. A case is right when the clips' speakers,
lettered in order of first appearance, are the expected turns and the worker names exactly as
many speakers. Needs espeak-ng, sox and pocketsphinx-testdata.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import wave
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


def clip(voice, text):
    """A 16 kHz mono 16-bit WAV of one clip, made once and kept in the cache."""
    key = hashlib.sha256((voice + "\0" + text).encode()).hexdigest()[:20]
    out = os.path.join(CACHE, key + ".wav")
    if os.path.exists(out):
        return out
    os.makedirs(CACHE, exist_ok=True)
    source = PS + text
    tmp = out + ".%d.tmp.wav" % os.getpid()
    if voice != "file":
        source = out + ".%d.espeak.wav" % os.getpid()
        subprocess.run(["espeak-ng", "-w", source, "-v"] + voice.split() + [text], check=True)
    subprocess.run(["sox", "-R", source, "-b", "16", "-r", "16000", "-c", "1", tmp], check=True)
    if voice != "file":
        os.remove(source)
    os.replace(tmp, out)
    return out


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
    return out


def join(clips, gap_s, path):
    spans, frames, at, rate = [], [], 0, 16000
    for i, (voice, text) in enumerate(clips):
        with wave.open(clip(voice, text), "rb") as w:
            data = w.readframes(w.getnframes())
        n = len(data) // 2
        spans.append((at * 1000 // rate, (at + n) * 1000 // rate))
        frames.append(data)
        at += n
        if i + 1 < len(clips):
            pad = int(gap_s * rate)
            frames.append(b"\0\0" * pad)
            at += pad
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(frames))
    return spans


def run(worker, case):
    name, clips, gap_s, turns = case
    with tempfile.TemporaryDirectory() as d:
        audio = os.path.join(d, "joined.wav")
        spans = join(clips, gap_s, audio)
        request, response = os.path.join(d, "request.json"), os.path.join(d, "response.json")
        with open(request, "w") as f:
            json.dump({"audio_path": audio, "max_speakers": None, "model_path": d}, f)
        subprocess.run(["/usr/bin/python3", worker, request, response], check=True)
        with open(response) as f:
            segments = json.load(f)
    letters, got = {}, ""
    for start, end in spans:
        cover = {}
        for s in segments:
            a, b = max(start, s["start_ms"]), min(end, s["end_ms"])
            if a < b:
                cover[s["anonymous_speaker"]] = cover.get(s["anonymous_speaker"], 0) + b - a
        if not cover:
            got += "-"
            continue
        most = max(cover, key=cover.get)
        got += letters.setdefault(most, chr(ord("A") + len(letters)))
    labels = {s["anonymous_speaker"] for s in segments}
    right = got == turns and len(labels) == len(set(turns))
    return right, "%s %s: expected %d %s, got %d %s" % ("ok   " if right else "WRONG", name, len(set(turns)), turns,
                                                         len(labels), got)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", default=WORKER)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    todo = [c for c in cases() if args.only in c[0]]
    for c in todo:  # make the clips one at a time, so no two jobs write one clip
        for voice, text in c[1]:
            clip(voice, text)
    with ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda c: run(args.worker, c), todo))
    wrong = 0
    for right, line in results:
        wrong += not right
        if args.verbose or not right:
            print(line)
    print("%d of %d cases wrong" % (wrong, len(todo)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
