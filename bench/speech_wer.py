#!/usr/bin/env python3
"""Word error rates of on-device recognition, per corpus, one table row per program: each given
helper (LABEL=PATH, one request per recording) and `pocketsphinx_continuous` with its default
settings on the same model.

The corpora: the recordings with reference text in pocketsphinx-testdata (librivox: a reader of
read speech; cards: short card names; goforward: a command), on which the search settings were
first tuned, and beyond them the sentences of bench/speech_text/sentences.txt spoken by the voices of
espeak-ng, flite and festival (one recording per sentence, the voices taking turns), and for each
of the three a long recording of all the sentences one after another with short pauses, which the
helper cuts into segments as it does a capture. Then the same audio as a user's files may come:
the espeak-ng sentences at espeak-ng's own 22050 Hz and at 32000, 44100, 48000 and 96000 Hz, the flite
sentences at 44100 Hz and the festival ones at 48000 Hz (which the helper resamples;
`pocketsphinx_continuous` is given them resampled to 16 kHz by sox), beside them the espeak-ng
sentences made at 16 kHz again three times, each with other dither ("dither 2" to "dither 4": how
far the last bit alone moves the words, against which a rate's cost is to be read), the
espeak-ng and festival long recordings after 8 s of a fan-like hum that goes on under the speech
10 dB below it ("hum"), and noise that stops where the speech starts ("noise then speech"): for each
of the five espeak-ng voices, 8 s of a fan-like noise (brown noise low-passed at 500 Hz), of plain
brown noise and of the hum, each at -20 dBFS, then three sentences with quiet pauses between them.
Each cell is the word error rate (errors/words); the last column adds the CPU seconds (user +
system) of all the program's runs.

Every recording is made deterministically (the synthesizers are, and sox runs with -R: no random
dither), so each run measures the same files; the header's digest of all of them shows it.

    bench/speech_wer.py after=build/on-device-models/viduza-dazo-apple-models [before=/path/to/older/helper]

Environment: JOBS (recordings recognised at once, default 4), CORPORA (comma-separated names, default
all whose synthesizer is installed), KEEP (a folder to keep the synthesized recordings in).
"""

import concurrent.futures
import hashlib
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

DATA = "/usr/share/pocketsphinx/test/data"
MODEL = "/usr/share/pocketsphinx/model/en-us"
TEXT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "speech_text", "sentences.txt")
ESPEAK_VOICES = ("en-us", "en-us+m3", "en-us+f2", "en", "en-us+m7")
FLITE_VOICES = ("awb", "rms", "slt", "kal16")
FESTIVAL_VOICES = ("kal_diphone", "ked_diphone", "cmu_us_slt_arctic_hts")


def sox(*args):
    # -R: repeatable output (dither and noise from a fixed seed).
    subprocess.run(["sox", "-R", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def rms(path):
    out = subprocess.run(["sox", path, "-n", "stat"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True).stderr
    return float(re.search(r"RMS\s+amplitude:\s+([0-9.]+)", out).group(1))


def testdata_rows(listing, folder):
    rows = []
    for line in open(os.path.join(DATA, listing), encoding="utf-8"):
        m = re.match(r"\s*(.*?)\s*\(([^)]*)\)\s*$", line)
        if m:
            words = [w for w in m.group(1).split() if w not in ("<s>", "</s>")]
            rows.append((os.path.join(DATA, folder, m.group(2) + ".wav"), words))
    return rows


def synthesize(engine, voice, text, out, raw=None):
    """One sentence as a 16 kHz mono WAV; `raw` keeps the synthesizer's own file."""
    keep = raw is not None
    raw = raw or out + ".raw.wav"
    if engine == "espeak-ng":
        subprocess.run(["espeak-ng", "-v", voice, "-w", raw, text], check=True)
    elif engine == "flite":
        subprocess.run(["flite", "-voice", voice, "-t", text, "-o", raw], check=True)
    else:
        subprocess.run(["text2wave", "-eval", f"(voice_{voice})", "-o", raw], input=text, text=True, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sox(raw, "-r", "16000", "-c", "1", "-b", "16", out)
    if not keep:
        os.remove(raw)


def spoken(engine, voices, work):
    """(sentence recordings, the long recording) of one synthesizer."""
    sentences = [line.split() for line in open(TEXT, encoding="utf-8") if line.strip()]
    rows = []
    for i, words in enumerate(sentences):
        path = os.path.join(work, f"{engine}-{i:02d}.wav")
        raw = os.path.join(work, f"{engine}-{i:02d}.own.wav")
        if not os.path.exists(path) or not os.path.exists(raw):
            synthesize(engine, voices[i % len(voices)], " ".join(words), path, raw)
        rows.append((path, words))
    # The long recording: every sentence in turn with pauses of 0.3 to 1.1 s, so that some pauses
    # are too short for a cut and the helper meets segments that start and end inside speech.
    long_path = os.path.join(work, f"{engine}-long.wav")
    if not os.path.exists(long_path):
        parts = []
        for i, (path, _) in enumerate(rows):
            padded = os.path.join(work, f"{engine}-pad-{i:02d}.wav")
            sox(path, padded, "pad", "0", f"{0.3 + 0.2 * (i % 5):.1f}")
            parts.append(padded)
        sox(*parts, long_path)
        for p in parts:
            os.remove(p)
    return rows, [(long_path, [w for _, words in rows for w in words])]


def at_rate(rows, rate, work, engine):
    """The sentence recordings at the synthesizer's own rate (`rate` 0) or resampled to `rate`."""
    out = []
    for i, (path, words) in enumerate(rows):
        own = path[: -len(".wav")] + ".own.wav"
        if rate == 0:
            out.append((own, words))
            continue
        resampled = os.path.join(work, f"{engine}-{i:02d}.{rate}.wav")
        if not os.path.exists(resampled):
            sox(own, "-r", str(rate), "-c", "1", "-b", "16", resampled)
        out.append((resampled, words))
    return out


def other_dither(rows, work, engine, shift):
    """The 16 kHz sentence recordings made again from the synthesizer's own files with other
    dither: sox -R draws the same dither for each output position, so the conversion is padded by a
    few samples and trimmed back after it. Only the last bit differs from the 16 kHz corpus; how far
    the words move with it is how far any other rounding (the helper's own conversion too) moves them
    by luck alone."""
    out = []
    for i, (path, words) in enumerate(rows):
        own = path[: -len(".wav")] + ".own.wav"
        redone = os.path.join(work, f"{engine}-{i:02d}.dither{shift}.wav")
        if not os.path.exists(redone):
            padded = redone + ".pad.wav"
            sox(own, "-c", "1", "-b", "16", padded, "rate", "16000", "pad", f"{shift}s", "0")
            sox(padded, redone, "trim", f"{shift}s")
            os.remove(padded)
        out.append((redone, words))
    return out


def with_hum(long_row, work, name):
    """A long recording after 8 s of a fan-like hum (low-passed pink noise and a 120 Hz mains hum)
    that goes on under the speech, its level 10 dB under the speech's."""
    path, words = long_row
    out = os.path.join(work, f"{name}-hum.wav")
    if not os.path.exists(out):
        lead = os.path.join(work, f"{name}-hum-lead.wav")
        hum = os.path.join(work, f"{name}-hum-only.wav")
        sox(path, lead, "pad", "8", "0")
        seconds = float(subprocess.run(["soxi", "-D", lead], check=True, stdout=subprocess.PIPE, text=True).stdout)
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", hum, "synth", f"{seconds:.3f}", "pinknoise", "synth",
            f"{seconds:.3f}", "sine", "mix", "120", "lowpass", "1200", "highpass", "60")
        gain = rms(path) / rms(hum) * 10 ** (-10 / 20)
        sox("-m", lead, "-v", f"{gain:.6f}", hum, out)
        os.remove(lead)
        os.remove(hum)
    return [(out, words)]

NOISES = (("fan", ["brownnoise", "lowpass", "500"]), ("brown", ["brownnoise"]),
          ("hum", ["pinknoise", "synth", "8", "sine", "mix", "120", "lowpass", "1200", "highpass", "60"]))


def noise_then_speech(rows, work):
    """For each voice, 8 s of each noise at -20 dBFS (RMS), then three of its sentences with pauses of
    0.6 and 0.9 s of silence, the synthesizer's silence before the first taken off: the noise stops
    where the speech starts, at 8.0 s."""
    out = []
    for v in range(len(ESPEAK_VOICES)):
        mine = rows[v::len(ESPEAK_VOICES)][:3]
        speech = os.path.join(work, f"noise-speech-{v}.wav")
        if not os.path.exists(speech):
            parts = []
            for i, (path, _) in enumerate(mine):
                padded = os.path.join(work, f"nts-pad-{v}-{i}.wav")
                sox(path, padded, "pad", "0", "0.6" if i == 0 else "0.9")
                parts.append(padded)
            sox(*parts, speech, "silence", "1", "0.01", "0.1%")
            for p in parts:
                os.remove(p)
        for name, synth in NOISES:
            path = os.path.join(work, f"noise-{name}-{v}.wav")
            if not os.path.exists(path):
                raw = os.path.join(work, f"noise-{name}-raw.wav")
                noise = os.path.join(work, f"noise-{name}.wav")
                if not os.path.exists(noise):
                    sox("-n", "-r", "16000", "-c", "1", "-b", "16", raw, "synth", "8", *synth)
                    sox("-v", f"{0.1 / rms(raw):.6f}", raw, noise)
                    os.remove(raw)
                sox(noise, speech, path)
            out.append((path, [w for _, words in mine for w in words]))
    return out


def corpora(work, wanted):
    out = {}
    go = os.path.join(work, "goforward.wav")
    if not os.path.exists(go):
        sox("-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", os.path.join(DATA, "goforward.raw"), go)
    extra = {}
    out["librivox"] = testdata_rows("librivox/transcription", "librivox")
    out["cards"] = testdata_rows("cards/cards.transcription", "cards")
    out["goforward"] = [(go, "go forward ten meters".split())]
    for engine, tool, voices in (("espeak-ng", "espeak-ng", ESPEAK_VOICES), ("flite", "flite", FLITE_VOICES),
                                 ("festival", "text2wave", FESTIVAL_VOICES)):
        if not shutil.which(tool):
            print(f"({engine} is not installed: its corpora are left out)", file=sys.stderr)
            continue
        short, long = spoken(engine, voices, work)
        out[engine] = short
        out[engine + " long"] = long
        if engine == "espeak-ng":
            for n, shift in enumerate((97, 194, 291), 2):
                extra[f"{engine} dither {n}"] = other_dither(short, work, engine, shift)
            extra[engine + " 22050 Hz"] = at_rate(short, 0, work, engine)
            for rate in (32000, 44100, 48000, 96000):
                extra[f"{engine} {rate} Hz"] = at_rate(short, rate, work, engine)
            extra["noise then speech"] = noise_then_speech(short, work)
        elif engine == "flite":
            extra[engine + " 44100 Hz"] = at_rate(short, 44100, work, engine)
        else:
            extra[engine + " 48000 Hz"] = at_rate(short, 48000, work, engine)
        if engine in ("espeak-ng", "festival"):
            extra[engine + " long hum"] = with_hum(long[0], work, engine)
    out.update(extra)
    return {name: rows for name, rows in out.items() if not wanted or name in wanted}


def edits(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i in range(1, len(ref) + 1):
        diag, row[0] = row[0], i
        for j in range(1, len(hyp) + 1):
            up = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] != hyp[j - 1]))
            diag = up
    return row[len(hyp)]


def run_helper(helper, path, work):
    tmp = tempfile.mkdtemp(dir=work)
    req, res = os.path.join(tmp, "req.json"), os.path.join(tmp, "res.json")
    with open(req, "w", encoding="utf-8") as f:
        json.dump({"mode": "transcribe", "language": "en", "audio_path": path}, f)
    subprocess.run([helper, req, res], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    words = json.load(open(res, encoding="utf-8"))["text"].split()
    shutil.rmtree(tmp)
    return words


def run_cli(path, work):
    # The program reads 16 kHz only: other rates are resampled for it by sox.
    rate = subprocess.run(["soxi", "-r", path], check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    if rate != "16000":
        converted = os.path.join(work, os.path.basename(path) + ".16k.wav")
        if not os.path.exists(converted):
            sox(path, "-r", "16000", "-b", "16", converted)
        path = converted
    out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-hmm", MODEL + "/en-us", "-lm",
                          MODEL + "/en-us.lm.bin", "-dict", MODEL + "/cmudict-en-us.dict", "-logfn", "/dev/null"],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return out.split()


def cpu_seconds():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def main():
    tools = []
    for arg in sys.argv[1:]:
        label, _, path = arg.partition("=")
        if not path or not os.access(path, os.X_OK):
            sys.exit(f"usage: {sys.argv[0]} LABEL=HELPER ...  (not a program: {arg})")
        tools.append((label, os.path.abspath(path)))
    jobs = int(os.environ.get("JOBS", "4"))
    wanted = [c for c in os.environ.get("CORPORA", "").split(",") if c]
    keep = os.environ.get("KEEP")
    with tempfile.TemporaryDirectory() as scratch:
        work = keep or scratch
        os.makedirs(work, exist_ok=True)
        sets = corpora(work, wanted)
        runners = [(label, lambda p, h=path: run_helper(h, p, scratch)) for label, path in tools]
        runners.append(("pocketsphinx_continuous", lambda p: run_cli(p, scratch)))
        digest = hashlib.sha256()
        for rows in sets.values():
            for path, _ in rows:
                digest.update(open(path, "rb").read())
        print(f"recordings: {sum(len(r) for r in sets.values())}, sha256 {digest.hexdigest()[:16]}")
        width = max(16, *(len(n) + 12 for n in sets))
        print(f"{'program':<26}" + "".join(f"{name + ' WER':>{width}}" for name in sets) + f"{'CPU s':>9}")
        for label, run in runners:
            cells = []
            before = cpu_seconds()
            with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                for name, rows in sets.items():
                    hyps = list(pool.map(lambda row: run(row[0]), rows))
                    errors = sum(edits(ref, hyp) for (_, ref), hyp in zip(rows, hyps))
                    words = sum(len(ref) for _, ref in rows)
                    cells.append(f"{errors / words:.3f} ({errors}/{words})")
            print(f"{label:<26}" + "".join(f"{c:>{width}}" for c in cells) + f"{cpu_seconds() - before:9.1f}", flush=True)


if __name__ == "__main__":
    main()
