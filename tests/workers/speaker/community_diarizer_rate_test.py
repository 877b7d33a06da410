"""The local diarizer on one recording at the rates a file can come in: the recorder keeps 24 kHz,
a recording made elsewhere may be 44.1 or 48 kHz. The speakers and their turns are those of the
16 kHz copy.

Run as `python3 -B community_diarizer_rate_test.py` with VD_SPEAKER_WORKERS naming the folder of
the workers (the checkout's workers/speaker). Needs espeak-ng and sox.
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("VD_SPEAKER_WORKERS",
                                  os.path.join(os.path.dirname(__file__), "..", "..", "..", "workers", "speaker")))
import community_diarizer as cd  # noqa: E402

LINES = ["The quarterly review starts at nine in the morning on Monday.",
         "I will send the slides and the sales report before lunch today.",
         "Please bring the budget figures for the second half of the year.",
         "The meeting room on the third floor is booked for the whole afternoon."]


def turns(segments):
    """The labels in order of turns, repeats folded, each with its start in ms."""
    out = []
    for s in segments:
        if not out or out[-1][0] != s["anonymous_speaker"]:
            out.append((s["anonymous_speaker"], s["start_ms"]))
    return out


class FileRate(unittest.TestCase):
    def test_the_turns_do_not_depend_on_the_rate_of_the_file(self):
        # Two men of espeak-ng's a formant scaling apart, slowly, each turn after 0.8 s of silence.
        # Read at its own rate, the 24 kHz copy gave the second man's last turn a third label.
        with tempfile.TemporaryDirectory() as d:
            joined = []
            for i, text in enumerate(LINES):
                said, clip = os.path.join(d, "%d.said.wav" % i), os.path.join(d, "%d.wav" % i)
                voice = "en+m3" if i % 2 == 0 else "en-us"
                subprocess.run(["espeak-ng", "-s", "100", "-v", voice, "-w", said, text], check=True)
                subprocess.run(["sox", "-V1", "-R", said, "-b", "16", "-r", "16000", "-c", "1", clip, "pad", "0",
                                "0.8"], check=True)
                joined.append(clip)
            base = os.path.join(d, "16000.wav")
            subprocess.run(["sox", "-V1", "-R"] + joined + [base], check=True)
            want = turns(cd.diarize(base, None))
            self.assertEqual([label for label, _ in want], ["SPEAKER_00", "SPEAKER_01"] * 2)
            for rate in (24000, 44100, 48000):
                copy = os.path.join(d, "%d.wav" % rate)
                subprocess.run(["sox", "-V1", "-R", base, "-r", str(rate), copy], check=True)
                with self.subTest(rate=rate):
                    got = turns(cd.diarize(copy, None))
                    self.assertEqual([label for label, _ in got], [label for label, _ in want])
                    for (_, a), (_, b) in zip(got, want):
                        self.assertLessEqual(abs(a - b), 20)


if __name__ == "__main__":
    unittest.main()
