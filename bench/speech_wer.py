#!/usr/bin/env python3
"""Word error rates of on-device recognition on the recordings with reference text in
pocketsphinx-testdata (librivox: read speech; cards: short card names), one table row per
program: each given helper (LABEL=PATH, run with one request per recording) and
`pocketsphinx_continuous` with its default settings on the same model.

    bench/speech_wer.py after=build/on-device-models/viduza-dazo-apple-models [before=/path/to/older/helper]
"""

import json
import os
import re
import subprocess
import sys
import tempfile

DATA = "/usr/share/pocketsphinx/test/data"
MODEL = "/usr/share/pocketsphinx/model/en-us"
SETS = (("librivox", "librivox/transcription"), ("cards", "cards/cards.transcription"))


def references():
    """{set: [(wav path, reference words)]} from the test data's transcription files."""
    out = {}
    for name, listing in SETS:
        rows = []
        for line in open(os.path.join(DATA, listing), encoding="utf-8"):
            m = re.match(r"\s*(.*?)\s*\(([^)]*)\)\s*$", line)
            if not m:
                continue
            words = [w for w in m.group(1).split() if w not in ("<s>", "</s>")]
            rows.append((os.path.join(DATA, name, m.group(2) + ".wav"), words))
        out[name] = rows
    return out


def edits(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i in range(1, len(ref) + 1):
        diag, row[0] = row[0], i
        for j in range(1, len(hyp) + 1):
            up = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] != hyp[j - 1]))
            diag = up
    return row[len(hyp)]


def helper_words(helper, work):
    def run(path):
        req, res = os.path.join(work, "req.json"), os.path.join(work, "res.json")
        with open(req, "w", encoding="utf-8") as f:
            json.dump({"mode": "transcribe", "language": "en", "audio_path": path}, f)
        subprocess.run([helper, req, res], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return json.load(open(res, encoding="utf-8"))["text"].split()
    return run


def cli_words(path):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-hmm", MODEL + "/en-us", "-lm",
                          MODEL + "/en-us.lm.bin", "-dict", MODEL + "/cmudict-en-us.dict", "-logfn", "/dev/null"],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return out.split()


def main():
    tools = []
    for arg in sys.argv[1:]:
        label, _, path = arg.partition("=")
        if not path or not os.access(path, os.X_OK):
            sys.exit(f"usage: {sys.argv[0]} LABEL=HELPER ...  (not a program: {arg})")
        tools.append((label, path))
    refs = references()
    with tempfile.TemporaryDirectory() as work:
        runners = [(label, helper_words(path, work)) for label, path in tools]
        runners.append(("pocketsphinx_continuous", cli_words))
        print(f"{'program':<26}" + "".join(f"{name + ' WER':>16}" for name, _ in SETS) + f"{'all WER':>16}")
        for label, run in runners:
            cells, errors_all, words_all = [], 0, 0
            for name, _ in SETS:
                errors = sum(edits(ref, run(path)) for path, ref in refs[name])
                words = sum(len(ref) for _, ref in refs[name])
                errors_all, words_all = errors_all + errors, words_all + words
                cells.append(f"{errors / words:.3f} ({errors}/{words})")
            cells.append(f"{errors_all / words_all:.3f} ({errors_all}/{words_all})")
            print(f"{label:<26}" + "".join(f"{c:>16}" for c in cells))


if __name__ == "__main__":
    main()
