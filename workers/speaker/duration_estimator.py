"""Speech measure for the transcription time estimate and for fixed-speaker captures.

Usage: duration_estimator.py REQUEST RESPONSE
       duration_estimator.py --serve

REQUEST is a JSON array of items {"duration_ms", "path"[, "return_ranges": true]}, each naming
a mono 16-bit PCM WAV. RESPONSE receives one result per item, in order: the item's merged
speech ranges [[start_ms, end_ms], ...] when it asks for them, else {"estimated_ms", "basis"}.

Speech is found in 10 ms frames: a frame is voiced when its level reaches -40 dBFS and stands
12 dB above the recording's noise floor (the level most quiet frames stay under), so a steady
hum or fan is not taken for talk. Voiced stretches of at least 100 ms, with pauses under 100 ms
bridged, are speech; each span is padded by 150 ms and merged with the previous range when it
starts less than 2 s after it. Needs numpy and speaker_audio.py beside it.

With --serve the worker stays running for many captures, read from standard input: each is a
line holding a JSON object {"duration_ms", "return_ranges", "wav_bytes"}, then that many bytes of
a mono 16-bit PCM WAV. It answers each, in order, with one line on standard output: the compact
JSON array of the one item's result, as RESPONSE would hold it, or "error" when the audio could
not be measured. It ends at the end of its input, or after a line that is not such an object.
"""
import json
import mmap
import os
import sys

# One thread for the linear algebra, set before numpy loads it: a worker runs beside the engine's
# other work, and the products it makes are too small for OpenBLAS's threads to pay.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np

from speaker_audio import read_pcm

FRAME_MS = 10
LEVEL = 32768 * 10 ** (-40 / 20)
FLOOR_PERCENTILE = 5
ABOVE_FLOOR = 10 ** (12 / 20)
MIN_SPEECH_MS = 100
MIN_SILENCE_MS = 100
PAD_MS = 150
MERGE_GAP_MS = 2000
SHORT_MS = 10000
MIN_SPEECH_SHARE = 0.2


def frame_levels(source):
    """RMS level of each whole 10 ms frame, and the frame length in samples and the rate; `source`
    is what `read_pcm` takes: a file name, an open binary file, or a buffer read in place."""
    samples, channels, rate = read_pcm(source)
    if channels != 1:
        raise SystemExit("audio must be mono 16-bit PCM")
    return levels_of(samples, rate)


def levels_of(samples, rate):
    frame = max(1, rate * FRAME_MS // 1000)
    count = len(samples) // frame
    if count == 0:
        return np.zeros(0), frame, rate
    # Sums of squares in integers: exact, and several times faster than in floating point. The
    # samples are widened inside the sum, in small blocks, rather than copied whole.
    frames = samples[:count * frame].reshape(count, frame)
    return np.sqrt(np.einsum("ij,ij->i", frames, frames, dtype=np.int64) / frame), frame, rate


def voiced_frames(levels):
    if len(levels) == 0:
        return levels.astype(bool)
    floor = np.percentile(levels, FLOOR_PERCENTILE)
    return levels >= max(LEVEL, floor * ABOVE_FLOOR)


def speech_spans(levels, frame, rate):
    """[start_ms, end_ms) of each speech stretch, from the frame levels `frame_levels` gives."""
    voiced = voiced_frames(levels)
    spans = []
    start = None
    silent = 0
    for index, on in enumerate(voiced):
        if on:
            if start is None:
                start = index
            silent = 0
        elif start is not None:
            silent += 1
            if silent * FRAME_MS >= MIN_SILENCE_MS:
                spans.append((start, index - silent + 1))
                start = None
                silent = 0
    if start is not None:
        spans.append((start, len(voiced) - silent))
    return [(first * frame * 1000 // rate, end * frame * 1000 // rate)
            for first, end in spans if (end - first) * FRAME_MS >= MIN_SPEECH_MS]


def merged(spans, duration_ms):
    ranges = []
    for start, end in spans:
        start = max(0, start - PAD_MS)
        end = min(duration_ms, end + PAD_MS)
        if ranges and start - ranges[-1][1] < MERGE_GAP_MS:
            ranges[-1][1] = max(ranges[-1][1], end)
        else:
            ranges.append([start, end])
    return ranges


def result_of(duration, return_ranges, measured):
    """One item's result from its duration and its frame levels (`measured`)."""
    ranges = merged(speech_spans(*measured), duration)
    if return_ranges:
        return ranges
    estimated = sum(end - start for start, end in ranges)
    # Silence or very little activity is no proof that nothing needs recognising.
    if duration < SHORT_MS or estimated < MIN_SPEECH_SHARE * duration:
        return {"basis": "duration_fallback", "estimated_ms": duration}
    return {"basis": "speech", "estimated_ms": estimated}


def answer(request_path, response_path):
    with open(request_path, encoding="utf-8") as f:
        items = json.load(f)
    results = [result_of(item["duration_ms"], item.get("return_ranges"), frame_levels(item["path"])) for item in items]
    with open(response_path, "w", encoding="utf-8") as f:
        json.dump(results, f, separators=(",", ":"), sort_keys=True)


class Buffer:
    """One receive buffer kept for all captures: filling fresh memory with each capture costs
    more than measuring it. Large buffers ask for huge pages."""

    def __init__(self):
        self.memory = None

    def take(self, size):
        if self.memory is None or len(self.memory) < size:
            self.memory = None  # unmapped once nothing holds a view of it
            self.memory = mmap.mmap(-1, max(size, 1))
            if hasattr(mmap, "MADV_HUGEPAGE"):
                try:
                    self.memory.madvise(mmap.MADV_HUGEPAGE)
                except OSError:
                    pass
        return memoryview(self.memory)[:size]


def read_exactly(requests, view):
    got = 0
    while got < len(view):
        n = requests.readinto(view[got:])
        if not n:
            return False
        got += n
    return True


def measure_one(header, wav):
    result = result_of(header["duration_ms"], header.get("return_ranges", False), frame_levels(wav))
    return json.dumps([result], separators=(",", ":"), sort_keys=True)


def serve(requests, replies):
    buffer = Buffer()
    while True:
        line = requests.readline()
        if not line:
            return 0
        try:
            header = json.loads(line)
            size = int(header["wav_bytes"])
            if size < 0:
                raise ValueError
        except (ValueError, KeyError, TypeError):
            return 1  # the audio's length is unknown: the stream cannot be followed further
        view = buffer.take(size)
        if not read_exactly(requests, view):
            return 0
        try:
            reply = measure_one(header, view)
        except (Exception, SystemExit) as e:  # audio that cannot be measured does not end the worker
            print(e, file=sys.stderr)
            reply = "error"
        del view
        replies.write(reply.encode() + b"\n")
        replies.flush()


def main(argv):
    if len(argv) == 2 and argv[1] == "--serve":
        return serve(sys.stdin.buffer, sys.stdout.buffer)
    if len(argv) != 3:
        print("usage: duration_estimator.py REQUEST RESPONSE | --serve", file=sys.stderr)
        return 2
    answer(argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
