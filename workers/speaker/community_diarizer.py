"""Diarization worker: an energy voice detector above the noise floor around each moment,
mean-MFCC windows over the band the audio holds, a pitch track with a hum taken off, turns cut
from the speech regions at pauses and where the pitch jumps from one voice to another, each phrase
tested first against the turn it follows, and agglomerative clustering of the turns, with a vocal
tract length check, a frame match check and a pitch check (over a narrow band also how the pitch
wavers from frame to frame, and which turn a whole turn's frames match best) before each merge,
and turns of one pitch whose frames match each other closer than themselves (over a narrow band
also best unscaled, one vocal tract), or whose frames match once scaled back as far as their
pitch lies apart (a voice moved whole), joined below the bar; a phrase said again and again
counts once, and a stretch heard again takes the labels of its first hearing and tells that a
recording was played again, which a voice heard once must match as closely as one voice's long
turns.

Contract: run as `community_diarizer.py REQUEST RESPONSE`. REQUEST holds {"audio_path",
"max_speakers", "model_path"}; the worker writes a JSON array of {"anonymous_speaker",
"start_ms", "end_ms"} to RESPONSE and exits 0. Needs numpy and speaker_audio.py beside it.
With `--trace` after them, it prints on standard error the rule behind each cut, split and merge.
"""
import json
import os
import sys

# One thread for the linear algebra, set before numpy loads it: a worker runs beside the engine's
# other work, and the products it makes are too small for OpenBLAS's threads to pay.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
import numpy as np

# No __pycache__ beside the workers: every file of a runtime folder is listed and checked.
sys.dont_write_bytecode = True
from speaker_audio import (CENTER, LOW_HZ, N_CEPS, N_MELS, SCALE, TOP_HZ, at_analysis_rate, center_for, cepstral_dct,
                           fine_peak, mel_filters, read_wav)

HOP_S = 0.010
# 1.5 s clustering windows every 0.75 s: shorter windows average too few sounds, so their mean
# cepstra follow what is said as much as who says it, and one voice splits into several clusters.
WINDOW_FRAMES = 150
WINDOW_HOP = 75
MIN_GAP_FRAMES = 20     # pauses shorter than 200 ms stay inside a speech region
MIN_SPEECH_FRAMES = 15  # speech shorter than 150 ms is dropped
FLOOR_FRAMES = 30       # the noise floor is the level of the quietest 0.3 s stretches
FLOOR_PERCENTILE = 5
FLOOR_SPAN = 1000       # frames on either side of a frame in which its noise floor is looked for
FLOOR_STEP = 50
NOISE_MARGIN = 1.38     # speech lies at least 6 dB (in natural log units of power) above the floor
NOISE_RANGE = 2.3       # ... but the bar never rises above 10 dB below the loud frames
# Speech under steady noise: a noise floor within NOISY (40 dB, natural log units of power) of the
# loud frames. There the quiet onsets and tails of a stretch of speech are mixed with the noise,
# whose spectrum colours the mean cepstra of the windows that hold them: a window hardly alike
# the one before it in one stretch ("turn") is as likely the noise as another voice.
NOISY = 9.2
STEADY = 1.0            # noise: the frames of the quietest stretches spread less than this (4.3 dB)
# Overlapping windows of one speech region stay one turn above this cosine: the windows of one
# voice score 0.45 and more against the one before, while a window that is hardly alike starts a
# turn of its own, which the clustering may join again.
TURN_SAME = 0.3
# Turns join when their whole-turn cepstra are closer than a bar that rises with the speech they
# hold: a mean over 3 s still depends on what is said (one voice can score 0.45 against itself),
# while over 6 s and more it follows the voice. The long bar leaves room for one voice saying
# different things at different speeds; two voices that close differ in pitch or in the scaling of
# their formants, which the pitch terms and the vocal tract check (WARPS) tell apart.
VOICE_SHORT = 0.45
VOICE_LONG = 0.74
SHORT_FRAMES = 600.0    # frames summed over a cluster's windows, which overlap by half: about 3 s
LONG_FRAMES = 1200.0    # about 6 s
# Over a telephone's band or 8 kHz the cepstra hold less of the voice: one voice's whole turns
# stay further apart than at full band (a reader's long turns score 0.73 against each other), so
# there the bar stops rising at NARROW_LONG, and a split of long clusters needs a clearer miss
# (the labels stay the same from 0.63 to 0.72).
NARROW_LONG = 0.66
SAME_PITCH = 1.0        # semitones: clusters this close in median pitch count SAME_PITCH_BONUS closer
SAME_PITCH_BONUS = 0.15
# Windows or clusters further apart than FAR_PITCH semitones count FAR_PITCH_PENALTY further: one
# voice's whole turns can lie two semitones either side of its usual pitch, four between them,
# which their median pitches read up to about half a semitone off; further apart, two voices are
# the likelier.
FAR_PITCH = 4.7
FAR_PITCH_PENALTY = 0.3
# Clusters between APART_PITCH and FAR_PITCH apart count a little further where the smaller holds
# less than APART_FRAMES (frames summed over its windows, which overlap by half: about 2 s): a
# short turn of another voice at that distance has mean cepstra that only just clear the bar (a
# second of speech), while a whole turn of one voice that far off lies well above it, and it is
# not taken from its voice by its pitch.
APART_PITCH = 2.0
APART_PITCH_PENALTY = 0.1
APART_FRAMES = 400.0
MIN_CLUSTER_WINDOWS = 2
# Speech that follows other speech after a pause shorter than this (frames), or with none where a
# pitch jump cut a region, is the next phrase of its turn until its frames say otherwise
# (`same_voice_in_turn`).
PHRASE_PAUSE = 50
# A short phrase said again and again ("Well, okay." before each turn) gives windows that are
# copies of each other: their mean cepstra reach this cosine, and each frame of one finds a frame
# of the other closer than SAME_SOUNDS (squared, in units of the cepstra's spread; the median over
# both windows' frames), where two different phrases of one speaker lie several times further.
# A copy adds no evidence of a voice of its own, so a cluster's windows are counted, and its
# frames matched, without its copies. A passage played again whole (a conversation replayed into
# the microphone) is found the same way, window by window; its copies count once towards the bar a
# cluster must clear, so that the labels do not grow with the times it is heard.
REPEATED = 0.9
SAME_SOUNDS = 8.0
# A stretch of the recording heard again (a conversation played back, a video watched twice, a
# loop), whole or in parts, is folded before the clustering: each window whose frames an earlier
# window holds too (SAME_SOUNDS), at the same pitch (within HEARD_PITCH semitones), takes the label
# of that first hearing and is not clustered itself, so the labels cannot grow with the times a
# passage is heard. A window that starts elsewhere in a replayed turn than the first hearing's
# windows did still shares most of its frames with one of them, which HEARD_AGAIN allows for.
HEARD_AGAIN = 0.8
HEARD_PITCH = 1.0
HEARD_TRIES = 3         # the closest earlier windows whose frames are compared
# A hearing folded into its first still tells of it: a stretch heard more than once is a recording
# played again (a voice message, a clip, a command played twice), which a voice never heard again
# is not. Such a stretch and a voice heard only once are another source each ("played again"):
# they join only where their mean cepstra clear the bar of long turns (`Windows.top`), which one
# voice's turns clear whatever is said; the short bar allows for a mean over a second or two that
# still follows its words, and a recording and a voice that far apart are as likely two people.
# Where the smaller of two clusters holds little speech, its pitch can still tell: a short answer
# of a man this many semitones from the man around it, and outside the PITCH_RANGE percentiles of
# the other's pitch, is another voice, where the mean cepstra of a second of speech are too loose
# to tell. A lively reader's pitch ranges wider than a second voice's distance; a flat one's not.
NEAR_PITCH = 3.0
# ... but only for an answer: over a whole turn of a few seconds (frames summed over its windows,
# which overlap by half), the mean cepstra tell, and one voice's turns can lie that far apart.
# Against another answer, whose pitch range a second of speech hardly shows, an answer is another
# voice by its pitch only beyond FAR_PITCH: one voice's short answers lie further apart than its
# answers from its turns (a real woman's "Front left" and "Side right" 3.3 semitones, a
# synthetic voice's questions and answers up to 6).
NEAR_PITCH_FRAMES = 250
PITCH_RANGE = (5, 95)
# A statement falls to the floor of its voice's pitch at its end, and a one-word answer is mostly
# that fall: its median can lie below the range of the voice's longer turns (which reach their
# floor only in their last syllables) while the upper quarter of its frames (from this
# percentile on) still lies within it. Another voice that far below stays below with the most of
# its frames. Above the voice's range, nothing like it holds: there the median tells, once it
# lies further than RANGE_SLACK above the range: a real voice stresses a word or a phrase's start
# above the range of its other turns (single words and a first phrase of real people 0.1 to 1.3
# semitones above, over a telephone's band and at 8 kHz).
# The fall tells of the voice only where the answer's mean cepstra clear that voice's bar: a
# stray that misses it too (another man's "No, not yet." 0.09 against 0.45, just below the range)
# is taken by its median as it stands.
ANSWER_UPPER = 75
RANGE_SLACK = 2.0
MISREAD = 6.0           # semitones from a cluster's median pitch: frames further off are misread octaves
# Two speakers' pitches lie within BEYOND_VOICES semitones of each other (85 Hz against 290 Hz: a
# deep man against a high woman); a step within a turn wider than that is one side's pitch misread
# (a real person's single words read 24 to 29 semitones from their others), and tells nothing.
BEYOND_VOICES = 21.0
# Over a band that leaves out the fundamental (a telephone's, from 300 Hz), a pitch about an
# octave from a voice's own, within OCTAVE_SLACK semitones of 12, is as likely that voice's pitch
# misread from its second harmonic (a woman's fundamental below 300 Hz, a phrase of a man read an
# octave up) as another voice, a woman an octave above a man: where both are whole turns whose
# frames match as one vocal tract's (`misread_octave`), the pitch rules compare it an octave
# nearer, and the frames and formants tell; an answer's pitch counts as it stands. At full band
# the pitch is read where it is, and a man and a woman, about an octave apart, are told apart by
# it.
OCTAVE_SLACK = 1.5
# Rule "pitch far off" parts a cluster whose pitch lies further than FAR_OFF semitones from the
# other's: one voice's emphatic words lie up to some six semitones above its median (a real
# man's word list over a telephone's band, 6.1), a woman's turns beside a man's 9 to 15. A
# median within SEARCH_MARGIN semitones of the pitch search's ends (60 and 400 Hz) is the
# search's limit, not a voice's pitch (a real woman at 8 kHz, her pitch read two octaves down at
# 60 Hz; single words of real voices near 260 Hz read at 400 Hz, or at 64 and 65 Hz), for this
# rule and for "near pitch" alike (`within_search`).
FAR_OFF = 7.5
PITCH_SEARCH = (60.0, 400.0)  # Hz
SEARCH_MARGIN = 2.0     # semitones: 67 and 356 Hz
PITCH_FLOOR, PITCH_TOP = (12.0 * np.log2(hz / 100.0) for hz in PITCH_SEARCH)


def within_search(*tones):
    """Whether every median pitch of `tones` lies more than SEARCH_MARGIN inside the pitch
    search's ends, where it tells of a voice rather than of the search's limit."""
    return all(PITCH_FLOOR + SEARCH_MARGIN < t < PITCH_TOP - SEARCH_MARGIN for t in tones)


# A voice can follow another without a pause. Inside a speech region, the median pitch of the
# CHANGE_SIDE frames before a point is compared with that of the frames after it; where it jumps
# by more than CHANGE_PITCH semitones (further than one voice's phrases move it), the region is
# cut into two turns, at the largest jump, no closer than CHANGE_SIDE to another cut. One voice's
# phrases can jump as far (a rise of 5 semitones inside a sentence, a misread octave): each piece
# cut is tested first against the turn it was cut from ("phrase"), and joined again unless its
# frames tell another voice.
CHANGE_SIDE = 100       # 1 s
CHANGE_STEP = 10
CHANGE_PITCH = 5.0
CHANGE_MIN_PITCHED = 20
# Two voices of one pitch can follow each other without a pause too (two men within a semitone),
# and there the pitch tells nothing. What tells is the vocal tract: the frames of one voice match
# each other best unscaled (a formant gain of -0.5 and below between two of its turns), those of
# two voices as well under some other scaling (about 0). Each speech region of SOUND_REGION and
# more that no pitch jump cut is searched: every point where the CHANGE_SIDE of frames before and
# after it match at least as well scaled as unscaled (a gain of SOUND_START) and no closer than
# CHANGE_SIDE to a stronger one is a place the voice may change; the mean cepstra of a second
# follow its words too closely to tell (one voice's windows dip to 0.45 against each other, two
# men's to 0.34). Then the whole pieces between those places tell: each place moves to where its
# two pieces tell most (within SOUND_SHIFT), and the place whose pieces are the most alike goes,
# its pieces joined, until the pieces on either side of every place gain more than SOUND_APART
# against each other (their speech within SOUND_REACH of it) and their frames are not alike
# (FRAMES_ALIKE). A piece that still holds a second voice's speech matches its neighbour better
# unscaled, so the places that stay lie at the changes. The pieces cut are clustered as turns of
# their own, as those after a pause: the frames of a few seconds of two such men lie close (0.14,
# under the bar), and the phrase rule would join them again. (In the sweep two men of one pitch
# without a pause read -0.10 to 0.13 at the places kept, their frames 0.05 to 0.21; the places
# kept inside one voice's speech, which the voice bar joins again, -0.11 to 0.01, their frames
# 0.002 to 0.03.)
SOUND_REGION = 600      # frames (6 s)
SOUND_START = 0.0
SOUND_APART = -0.15
SOUND_SHIFT = 60        # frames
SOUND_STEP = 20         # frames between the places looked at and tried
SOUND_MIN_FRAMES = 25   # formant frames (every WARP_STEP-th speech frame) on each side of a place
SOUND_REACH = 400       # frames of each piece on either side of a place that take part (4 s)
PERIODIC = 0.8          # a frame has a pitch when its autocorrelation peak reaches this share
OCTAVE_SHARE = 0.9      # half the lag wins when its peak reaches this share of the highest
PITCH_LOWPASS = 1000.0  # Hz: the pitch search ignores what lies above, where formants ring
HUM_MIN_FRAMES = 50     # pauses (0.5 s) enough to measure the steady noise under the pitch search
HUM_OVER = 2.0          # the steady noise's mean spectrum is taken off this many times over
BLOCK = 2000            # frames (20 s) whose spectra are made at once
# Two voices of one pitch and one mean spectrum can still differ in the length of the vocal tract,
# which scales every formant by one factor. Before two clusters merge, each frame of one is matched
# to its nearest frame of the other with the frequency axis scaled by each of WARPS. Within one
# voice the best-matched frames fit best unscaled; when a scaling fits clearly better, the
# clusters are two voices. Means of cepstra cannot tell this apart: over a few seconds what is
# said moves them as much as a 4% scaling of the formants does.
WARPS = (0.92, 0.94, 0.96, 0.98, 1.0, 1.02, 1.04, 1.06, 1.08)
WARP_STEP = 2           # every second speech frame takes part
WARP_FRAMES = 400       # at most this many frames of each cluster are compared, spread evenly
WARP_MIN_FRAMES = 40    # fewer (0.8 s of speech) is too little to judge
# Before two clusters merge, the formants speak only where each holds FORMANT_MIN_FRAMES (1.2 s
# of speech): a word said alone holds too few sounds for its best scaling to tell of the vocal
# tract rather than of the word (real people's single words of 0.8 to 1.1 s were found another
# vocal tract than the rest of their words; a real man's command of 1.3 s holds 67, two synthetic
# men's sentences 119 and more). Within a turn, a phrase is still checked from WARP_MIN_FRAMES on.
FORMANT_MIN_FRAMES = 60
# Nor do they speak where either cluster's stretches of speech (between pauses) hold fewer than
# FORMANT_STRETCH_FRAMES each on average: words said one at a time, a few sounds each, are
# matched word against other words, and the best scaling follows the words (real people's words
# of 31 to 37 frames each were found another vocal tract than their other words; the people the
# formants told apart spoke 47 frames a stretch and more).
FORMANT_STRETCH_FRAMES = WARP_MIN_FRAMES
WARP_MATCHED = 25       # percentile of nearest-frame distances: the sounds both clusters hold
# The vocal tract check compares voices of like pitch: between turns further apart than this
# (semitones), up to NEAR_PITCH (FAR_PITCH where the smaller is a whole turn rather than an
# answer), as one voice's turns can be, the harmonics of the higher pitch sit elsewhere under the
# filters and the best scaling follows them rather than the formants, so the check does not speak
# there. Further apart, the pitch already tells of two voices as likely as one, and the formants
# speak again.
FORMANT_PITCH = 1.5
# The scalings that can mark another vocal tract: a whole turn of one voice a semitone or three
# higher matches the rest of its turns best scaled by 2%, as the harmonics of the higher pitch
# sit elsewhere under the filters, so scalings within NEAR_WARP (3%) tell nothing of the vocal
# tract.
NEAR_WARP = 0.03
WARP_APART = 0.06       # log distance gained by the best scaling that marks two voices
# A whole turn whose pitch lies at least MOVED_LEAST semitones from the other's, up to
# FORMANT_PITCH, may be one voice moved whole, its formants as far as its pitch (a pitch shifter,
# a recording played a little faster; the medians read a semitone's move as 0.6 to 1). Scaled back
# by that ratio, such a turn matches the rest of its voice as closely as one voice's turns match
# each other, a divergence within MOVED_MATCH of the frames' bar (one voice moved a semitone or two
# lies within 0.07 there, another voice at that distance of pitch 0.15 and more): then neither
# its frames nor a scaling of its formants as far as its pitch mark another voice.
MOVED_LEAST = 0.5
MOVED_MATCH = 0.5
# Beyond the scalings of WARPS, up to FAR_PITCH, a voice moved whole (a pitch shifter moves a turn
# by 3 or 4 semitones, formants and all) no longer clears the voice bar by its mean cepstra: the
# formants sit elsewhere under the filters. Its frames, read with the filters of the lower of the
# two scaled down by the ratio of their pitches, match the other's as one voice's turns match each
# other (a divergence within MOVED_ALIKE; one voice moved 1 to 4 semitones lies within 0.06
# there, another voice 0.11 and more). Both must be whole turns (SHORT_FRAMES each): the frames of
# a phrase of a second or two follow its words too closely to tell.
MOVED_ALIKE = 0.08
# A turn short of a whole one (of MIN_CLUSTER_WINDOWS windows and more: a turn, not a phrase held
# in one window, which the strays' checks place), moved whole beside a whole turn of its voice,
# matches it scaled back as closely as its own frames match each other or closer, a divergence
# below MOVED_SHORT_ALIKE (turns of one and a half to three seconds moved 1.5 to 3.5 semitones
# read -0.04 to -0.18; another man's turn of two seconds at another pitch 0.14 and more, other
# voices 0.02 and more), and it is the scaling that makes it match: unscaled, its frames miss by
# the frames' bar more (the moved turns 0.22 to 0.47 unscaled; a voice that matches as it stands
# gains nothing scaled).
MOVED_SHORT_ALIKE = 0.0
# The median pitches of two turns read a move of 1 semitone as 0.6 to 1.6 (what is said moves
# them too): the scalings within half a semitone of the pitches' ratio are tried, the best counts.
MOVED_SLACK = np.array([-0.5, -0.25, 0.0, 0.25, 0.5])
MOVED_FAR = 0.3         # ... unless the ratio itself misses by this much: then no scaling near it matches
# Two clusters of different voices can have close mean cepstra and no scaling between them (the
# same pitch, another speaker or another microphone). Their frames still differ: the nearest
# frame of the other cluster lies further than the nearest frame of the cluster itself, taken
# more than NEAR_FRAMES away so that one sound does not match its own neighbours. The log ratio
# of the two distances (averaged, an estimate of the divergence between the frame distributions)
# is near zero for one voice and grows with the difference; its median is taken, so that the
# sounds one cluster holds and the other lacks do not decide. Both clusters take part with as
# many frames each (the larger on average over every choice of them), which keeps the estimate
# fair between a short turn and a long one.
NEAR_FRAMES = 30
# Frames closer than this (squared, in units of each cepstrum's spread) are one recording
# played twice, not two utterances: real speech never comes this close to itself.
REPLAYED = 0.5
FRAMES_MATCHED = 50
FRAMES_APART = 0.2
# One way alone tells of two voices where it misses by ONE_WAY times the bar (see `frames_apart`).
# A stray whose mean cepstra miss the voice bar of the voice it would join (a one-word answer of
# another man, 0.28 against 0.45) has that evidence already: there one way missing by the bar
# (STRAY_ONE_WAY times it) is enough (`two_voices`). A stray of the voice itself reads well below
# that (0.15 to 0.2 over a telephone's band, where the bar is 0.26), while another man's one-word
# answer reads 0.27 to 0.33: his answer's few frames find near matches among the many of the voice
# around it, while most of that voice's frames find none among his.
ONE_WAY = 2.0
STRAY_ONE_WAY = 1.0
# An answer (less than NEAR_PITCH_FRAMES) at the other's own pitch (within SAME_PITCH) is told
# apart by its frames alone, and its fifty-odd frames say few sounds: which of them the other's
# frames happen to hold moves the divergence by a few hundredths either way (one reader's clips
# read 0.17 to 0.27 against the rest of his speech, in whatever order and with whatever pauses
# they come). There the frames must miss by ANSWER_FRAMES_MARGIN more.
ANSWER_FRAMES_MARGIN = 0.08
# Over a narrow band the divergence of one voice's turns and that of two like voices overlap, and
# AAC or ALAC coding moves it by a few hundredths: there two clusters are two voices by their
# frames only when it clears FRAMES_APART by a margin (the labels stay the same from 0.23 to 0.3).
NARROW_FRAMES_APART = 0.26
# The other way round, the mean cepstra of a few seconds of one voice can miss the voice bar by
# far (over a telephone's band a man's two questions score 0.2 against each other) while its
# frames still tell: each frame of either finds its nearest frame in the other closer than in
# itself, the divergence below zero, where the turns of two voices of one pitch lie near zero or
# above. Two clusters within APART_PITCH, where their pitch tells nothing of two voices, whose
# divergence lies below FRAMES_ALIKE are one voice ("frames alike"; the labels stay the same from
# -0.04 to 0.03, and with the pitch from 1.05 to 3 semitones: those clusters' medians lie up to
# 1.0 apart).
FRAMES_ALIKE = 0.0
# Over a narrow band, where two like men's whole turns and one voice's read alike by every bar,
# which of two clusters a whole turn's frames match still tells: a turn whose frames are alike
# with one cluster's and miss another's by CLOSER_APART of the band's frames bar or more is kept
# from the other even where their mean cepstra clear the voice bar ("frames closer"): another
# man's turns read 0.14 to 0.24 over a telephone's band, one voice's whole turns alike with a
# third cluster 0.09 at most in the sweep (the labels stay the same from 0.4 to 0.5).
CLOSER_APART = 0.5
# ... and two whole turns within SAME_PITCH whose frames diverge below TRACT_FRAMES and match
# best unscaled, by TRACT_ALIKE (log distance) over every scaling of the formants beyond
# NEAR_WARP, are one vocal tract, one voice, though their mean cepstra lie far apart (one man's
# two turns over a telephone's band 0.07 to 0.24, his frames 0.02 to 0.04 and the scalings -0.3
# and below; two voices of like pitch in the sweep 0.13 and more by their frames, -0.10 and
# above by the scalings; the labels stay the same with TRACT_FRAMES from 0.08 to 0.15 and
# TRACT_ALIKE from -0.2 to -0.1) ("one tract").
TRACT_FRAMES = 0.1
TRACT_ALIKE = -0.15

# A voice's pitch wavers from one 10 ms frame to the next by an amount of its own (the median
# size of the second difference of the pitch, finer than a whole sample of lag, over three
# steady frames in a row), which the slow rise and fall of a sentence hardly moves and which a
# telephone's band and a codec keep: a voice with a flutter reads 0.15 to 0.19 semitones, one
# without 0.06 to 0.08. Over a narrow band, where the cepstra, the frames and the formants of two
# men of like pitch read as one voice's, two clusters of WAVER_RUNS such runs each (a second or
# so of pitched speech) whose wavering lies more than WAVER_APART times apart are two voices
# (rule "wavering"; two such men read 2.8 to 3.3 apart, one voice's turns at most 1.5 over a
# narrow band; the labels stay the same from 1.6 to 2.4). At full band the rule does not speak: there the other rules tell such men apart,
# and a turn moved by a pitch shifter reads its wavering up to 2.6 times its voice's.
WAVER_RUNS = 50
WAVER_APART = 2.0

# The band a recording holds: the mean spectrum of a sample of its frames (every BAND_STEP-th),
# its pre-emphasis undone, counts up to the last frequency where it lies within BAND_DROP (dB) of
# its level over 500 Hz to 3 kHz before it first falls further above 3 kHz, and from the first
# where it lies within BAND_FLOOR of its highest between 250 Hz and 1 kHz (a voice's pitch and
# first formant). A recording whose top lies below BAND_NARROW (a telephone's 3.4 kHz, or 8 kHz sampling)
# or whose bottom lies above BAND_HIGHPASS (a telephone's 300 Hz) has its features made over what
# it holds; any other over the full band, so that a codec's low-pass near 7 kHz changes nothing.
BAND_STEP = 10
BAND_DROP = 25.0
BAND_FLOOR = 20.0
BAND_NARROW = 4500.0
BAND_HIGHPASS = 200.0


class Spectra:
    """The power spectra of the capture's 25 ms frames every 10 ms, made for the frames asked for:
    the spectra of a whole capture at once would take hundreds of megabytes."""

    def __init__(self, samples, rate):
        size, hop = int(0.025 * rate), int(HOP_S * rate)
        if len(samples) < size:
            samples = np.pad(samples, (0, size - len(samples)))
        emphasised = np.append(samples[0], samples[1:] - 0.97 * samples[:-1])
        # A view of the overlapping frames; nothing is copied until a block is asked for.
        self.frames = np.lib.stride_tricks.sliding_window_view(emphasised, size)[::hop]
        self.window = np.hamming(size)
        self.n_fft = 1 << (size - 1).bit_length()

    def __len__(self):
        return len(self.frames)

    def power(self, rows):
        """The spectra of the frames `rows` (a slice or an index array), one row each."""
        return np.abs(np.fft.rfft(self.frames[rows] * self.window, self.n_fft)) ** 2 / self.n_fft


def audio_band(spectra, rate):
    """Rule "band": (low, top) in Hz of the band the recording holds (see BAND_DROP)."""
    rows = np.arange(0, len(spectra), BAND_STEP)
    power = sum(spectra.power(rows[i:i + BLOCK]).sum(axis=0) for i in range(0, len(rows), BLOCK))
    freqs = np.fft.rfftfreq(spectra.n_fft, 1.0 / rate)
    emphasis = np.abs(1.0 - 0.97 * np.exp(-2j * np.pi * freqs / rate)) ** 2
    level = 10.0 * np.log10(power / np.maximum(emphasis, 1e-3) + 1e-30)
    middle = (freqs >= 500.0) & (freqs <= 3000.0)
    if not middle.any():
        return LOW_HZ, TOP_HZ
    # The top is the last frequency within BAND_DROP below the edge where the level first falls
    # under it above 3 kHz: what lies beyond (the images an 8 kHz recording resampled to 16 kHz
    # keeps) is not the recording's own band.
    under = np.nonzero((level < np.median(level[middle]) - BAND_DROP) & (freqs > 3000.0))[0]
    edge = freqs[under[0]] if len(under) else np.inf
    inside = np.nonzero((level > np.median(level[middle]) - BAND_DROP) & (freqs >= LOW_HZ) & (freqs < edge))[0]
    lows = (freqs >= 250.0) & (freqs <= 1000.0)
    above = np.nonzero(level > level[lows].max() - BAND_FLOOR)[0]
    if not len(inside) or not len(above):
        return LOW_HZ, TOP_HZ
    low, top = float(freqs[above[0]]), float(freqs[inside[-1]])
    return (low if low > BAND_HIGHPASS else LOW_HZ), (top if top < BAND_NARROW else TOP_HZ)


def mfcc(spectra, rate, band=(LOW_HZ, TOP_HZ)):
    """The cepstra of every frame over `band`, centred as CENTER centres the full band's, and the
    log energy of every frame."""
    count = len(spectra)
    ceps, energy = np.empty((count, N_CEPS)), np.empty(count)
    filters, dct = mel_filters(rate, spectra.n_fft, N_MELS, band=band).T, cepstral_dct().T
    shift = CENTER - center_for(band)
    for first in range(0, count, BLOCK):
        block = slice(first, min(first + BLOCK, count))
        power = spectra.power(block)
        energy[block] = np.log(power.sum(axis=1) + 1e-10)
        ceps[block] = np.log(power @ filters + 1e-10) @ dct + shift
    return ceps, energy


def formant_gain(a_warped, b, expected=None):
    """How much closer the best-matched frames of a come to those of b when a is scaled: the log
    ratio of the WARP_MATCHED percentile of nearest-frame distances unscaled, or under the
    `expected` scaling (an index of WARPS) where closer, to that of the best scaling more than
    NEAR_WARP from both. `a_warped` holds a's frames under every scaling of WARPS, `b` b's frames unscaled."""
    plain = WARPS.index(1.0)
    expected = plain if expected is None else expected
    others = [k for k, w in enumerate(WARPS)
              if abs(np.log(w / WARPS[expected])) > NEAR_WARP and abs(w - 1.0) > NEAR_WARP]
    # Only the scalings compared are matched: those near both tell nothing.
    used = sorted({plain, expected, *others})
    a_used = a_warped[used]
    d = (a_used * a_used).sum(axis=2)[:, :, None] + (b * b).sum(axis=1)[None, None, :] - 2.0 * a_used @ b.T
    matched = dict(zip(used, np.percentile(np.sqrt(np.maximum(d.min(axis=2), 1e-6)), WARP_MATCHED, axis=1)))
    return float(np.log(min(matched[plain], matched[expected])) - np.log(min(matched[k] for k in others)))


def moved_whole(step):
    """The index of WARPS nearest the scaling of every frequency that moves a voice's pitch by
    `step` semitones, where it lies within WARPS, else None: a voice moved whole (a pitch shifter,
    a recording played a little faster) has its formants moved as far as its pitch."""
    ratio = 2.0 ** (step / 12.0)
    if abs(step) < MOVED_LEAST or not WARPS[0] - 0.01 <= ratio <= WARPS[-1] + 0.01:
        return None
    return int(np.argmin(np.abs(np.log(np.array(WARPS) / ratio))))


def formants_apart(a_warped, b_warped, step=0.0):
    """Rule "formants": two clusters are two voices when scaling the formants of either makes its
    frames match the other's clearly better (WARP_APART) than unscaled, or than scaled as far as
    the pitch of a lies `step` semitones above b's, where that is one voice moved whole. Returns
    (apart, gain)."""
    plain = WARPS.index(1.0)
    up, down = moved_whole(step), moved_whole(-step)
    if up is None or down is None:
        up = down = plain
    gain = (formant_gain(a_warped, b_warped[plain], up) + formant_gain(b_warped, a_warped[plain], down)) / 2.0
    return gain > WARP_APART, gain


def log_nearest(distances, draws):
    """For each row of squared `distances` (inf where a frame may not be matched), the log of the
    nearest of `draws` of the row's frames, on average over every choice of `draws` of them (the
    choices that hold no finite one left out); nan where a row has none."""
    total = distances.shape[1]
    finite = np.isfinite(distances)
    if draws >= total:
        nearest = np.where(finite, distances, np.inf).min(axis=1)
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(np.isfinite(nearest), np.log(np.maximum(nearest, 1e-6)), np.nan)
    # The chance that the j-th nearest of a row is the nearest chosen: C(total - j, draws - 1)
    # over C(total, draws), each from the one before; none past the (total - draws + 1)-th.
    steps = np.arange(1, total - draws + 1)
    chance = draws / total * np.concatenate([[1.0], np.cumprod((total - steps - draws + 1) / (total - steps))])
    # Only the nearest that hold all but a trillionth of the chance are ranked.
    ranks = min(len(chance), int(np.searchsorted(np.cumsum(chance), 1.0 - 1e-12)) + 1)
    chance = chance[:ranks]
    ranked = np.sort(np.partition(distances, ranks - 1, axis=1)[:, :ranks] if ranks < total else distances, axis=1)
    finite = np.isfinite(ranked)
    weights = np.where(finite, chance[None, :], 0.0)
    mass = weights.sum(axis=1)
    logs = np.log(np.maximum(np.where(finite, ranked, 1.0), 1e-6))
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(mass > 0, (weights * logs).sum(axis=1) / mass, np.nan)


def frame_divergence(log_other, log_own):
    """The median over frames of the log ratio of the distance to the nearest frame of the other
    cluster to that to the nearest other frame of its own outside its own neighbourhood, from the
    logs of the squared distances (`log_own` nan where a frame has no such neighbour); 0 where too
    few frames have one."""
    keep = np.isfinite(log_own)
    if keep.sum() < WARP_MIN_FRAMES // 2:
        return 0.0
    return float(np.percentile(0.5 * (log_other[keep] - log_own[keep]), FRAMES_MATCHED))


def own_distances(a, times):
    """The squared distances between the frames `a`, inf within a frame's own neighbourhood
    (`times` in frames, NEAR_FRAMES) and between frames of one recording played twice (REPLAYED)."""
    norms = (a * a).sum(axis=1)
    own = norms[:, None] + norms[None, :] - 2.0 * a @ a.T
    own[(np.abs(times[:, None] - times[None, :]) <= NEAR_FRAMES) | (own < REPLAYED)] = np.inf
    return own


def frames_apart(a, a_times, b, b_times, bar=FRAMES_APART, one_way=ONE_WAY):
    """Rule "frames": two clusters are two voices when their frames, as many of each, match each
    other worse than themselves by more than `bar` both ways on average, or by more than
    `one_way` times `bar` one way: a cluster whose frames spread wide (a voice under a noise the
    other lacks) holds something near each frame of a compact one whatever voice that is, and
    then only the way back tells. The larger takes part with as many frames as the smaller
    holds, on average over every choice of them, so that no order or spacing of its frames
    decides which take part.
    Returns (apart, divergence, measure): the divergence is the average of both ways, the measure
    the figure that bears on the bar (the divergence, or the one way less `one_way` - 1 times
    `bar` where higher)."""
    if len(a) > len(b):
        a, a_times, b, b_times = b, b_times, a, a_times
    n, m = len(a), len(b)
    between = np.maximum((a * a).sum(axis=1)[:, None] + (b * b).sum(axis=1)[None, :] - 2.0 * a @ b.T, 1e-6)
    # Each frame of a against n frames of b; each frame of b, as one of such n, against the other
    # n - 1 and against every frame of a.
    a_way = frame_divergence(log_nearest(between, n), log_nearest(own_distances(a, a_times), n))
    own_b = own_distances(b, b_times)[~np.eye(m, dtype=bool)].reshape(m, m - 1)
    b_way = frame_divergence(np.log(between.min(axis=0)),
                             log_nearest(own_b, n - 1) if n > 1 else np.full(m, np.nan))
    divergence = (a_way + b_way) / 2.0
    measure = max(divergence, max(a_way, b_way) - (one_way - 1.0) * bar)
    return measure > bar, divergence, measure


def spread_evenly(rows):
    """At most WARP_FRAMES of `rows`, spread evenly over them."""
    return rows[np.linspace(0, len(rows) - 1, WARP_FRAMES).astype(int)] if len(rows) > WARP_FRAMES else rows


class VocalTracts:
    """The frames of the windows in cepstra under every formant scaling, for the rules that tell
    whether two clusters of windows are two voices: "frames" and "formants"."""

    def __init__(self, spectra, rate, spans, voiced, band=(LOW_HZ, TOP_HZ)):
        # Each frame belongs to the first window that holds it; windows overlap by half.
        owner = np.full(len(voiced), -1)
        for w in range(len(spans) - 1, -1, -1):
            owner[spans[w][0]:spans[w][1]] = w
        rows = np.nonzero((owner >= 0) & voiced)[0][::WARP_STEP]
        self.owner = owner[rows]
        self.times = rows
        n_fft = spectra.n_fft
        picked = np.concatenate([spectra.power(rows[i:i + BLOCK])
                                 for i in range(0, len(rows), BLOCK)] or [np.empty((0, n_fft // 2 + 1))])
        dct = cepstral_dct()
        self.warped = [np.log(picked @ mel_filters(rate, n_fft, N_MELS, w, band).T + 1e-10) @ dct.T for w in WARPS]
        self.plain = WARPS.index(1.0)
        self.frames_bar = FRAMES_APART if band == (LOW_HZ, TOP_HZ) else NARROW_FRAMES_APART
        scale = self.warped[self.plain].std(axis=0) + 1e-6 if len(rows) else 1.0
        self.warped = np.array([c / scale for c in self.warped])  # (warps, frames, cepstra)
        self.spectra, self.rate, self.band, self.scale = spectra, rate, band, scale
        self.moved_cache = {}
        self.starts = ~np.array(follows_before(spans), dtype=bool)  # windows that start a stretch of speech

    def moved_divergence(self, members_a, members_b, rise):
        """Rule "moved whole": the divergence of the frames of the windows `members_a`, whose pitch
        lies `rise` semitones above that of `members_b`, from b's, with the filters of the lower of
        the two scaled down by the ratio of the pitches, give or take MOVED_SLACK (`frames_apart`,
        the lowest); None where either holds too few frames."""
        key = (tuple(members_a), tuple(members_b), round(rise, 3))
        if key not in self.moved_cache:
            a, b = self._frames(members_a), self._frames(members_b)
            if len(a) < WARP_MIN_FRAMES or len(b) < WARP_MIN_FRAMES:
                self.moved_cache[key] = None
            else:
                low, high = (b, a) if rise >= 0 else (a, b)
                power, dct = self.spectra.power(self.times[low]), cepstral_dct().T
                plain = self.warped[self.plain][high]
                found = []
                # The scaling the pitches tell first: where it misses by far, so do those near it.
                for step in abs(rise) + MOVED_SLACK[np.argsort(np.abs(MOVED_SLACK), kind="stable")]:
                    filters = mel_filters(self.rate, self.spectra.n_fft, N_MELS, 2.0 ** (-step / 12.0), self.band).T
                    lowered = np.log(power @ filters + 1e-10) @ dct / self.scale
                    found.append(frames_apart(lowered, self.times[low], plain, self.times[high])[1])
                    if found[0] > MOVED_FAR:
                        break
                self.moved_cache[key] = min(found)
        return self.moved_cache[key]

    def stretch_frames(self, members):
        """The frames the windows `members` hold, all of them, for each stretch of speech they
        cover."""
        held = {int(m) for m in members}
        stretches = sum(1 for m in held if self.starts[m] or m - 1 not in held)
        return np.isin(self.owner, list(held)).sum() / max(stretches, 1)

    def _frames(self, members):
        return spread_evenly(np.nonzero(np.isin(self.owner, members))[0])

    def frames_between(self, start, end):
        """The rows of the frames from `start` to `end` (capture frames), at most WARP_FRAMES."""
        return spread_evenly(np.nonzero((self.times >= start) & (self.times < end))[0])

    def formant_gain(self, members_a, members_b):
        """How much better the frames of the windows `members_a` and `members_b` match under the best
        scaling of the formants than unscaled (`formants_apart`), or None where either holds too
        few."""
        a, b = self._frames(members_a), self._frames(members_b)
        if len(a) < WARP_MIN_FRAMES or len(b) < WARP_MIN_FRAMES:
            return None
        return formants_apart(self.warped[:, a], self.warped[:, b])[1]

    def divergence(self, members_a, members_b):
        """The divergence of the frames of the windows `members_a` and `members_b`
        (`frames_apart`), or None where either holds too few."""
        a, b = self._frames(members_a), self._frames(members_b)
        if len(a) < WARP_MIN_FRAMES or len(b) < WARP_MIN_FRAMES:
            return None
        plain = self.warped[self.plain]
        return frames_apart(plain[a], self.times[a], plain[b], self.times[b])[1]

    def apart(self, members_a, members_b, match_frames=True, match_formants=True, step=0.0, frames_margin=0.0,
              one_way=ONE_WAY, formant_frames=WARP_MIN_FRAMES, stretch_frames=0):
        """The rule that finds the windows `members_a` and `members_b` two voices, as (name,
        measure), or None; the frames are matched only when `match_frames` (one way alone by
        `one_way` times the bar), the formants only when `match_formants`, both hold
        `formant_frames` and both hold `stretch_frames` for each stretch of speech they cover
        (`stretch_frames`). `step` (semitones) is how far the pitch of a lies above b's: where a
        scaled back as one voice moved whole that far (`moved_whole`) matches b as one voice (see
        MOVED_MATCH), it is b's voice moved whole, and only a scaling beyond that tells. The frames
        must miss by `frames_margin` more than the band's bar."""
        a, b = self._frames(members_a), self._frames(members_b)
        if len(a) < WARP_MIN_FRAMES or len(b) < WARP_MIN_FRAMES:
            return None
        plain = self.warped[self.plain]
        moved = moved_whole(step) if abs(step) <= FORMANT_PITCH else None
        # One voice moved whole matches itself once scaled back, as closely as one voice's turns
        # match each other (MOVED_MATCH of the frames' bar); another voice does not. Where one way
        # alone tells (`one_way` below ONE_WAY), one way alone must match scaled back too.
        if moved is not None:
            _, divergence, measure = frames_apart(self.warped[moved][a], self.times[a], plain[b], self.times[b],
                                                  self.frames_bar, one_way)
            if (divergence if one_way >= ONE_WAY else measure) > MOVED_MATCH * self.frames_bar:
                moved = None
        if match_frames and moved is None:  # the cheaper check first
            found, _, measure = frames_apart(plain[a], self.times[a], plain[b], self.times[b],
                                             self.frames_bar + frames_margin, one_way)
            if found:
                return "frames", measure
        if not match_formants or min(len(a), len(b)) < formant_frames:
            return None
        if stretch_frames and min(self.stretch_frames(members_a), self.stretch_frames(members_b)) < stretch_frames:
            return None
        found, gain = formants_apart(self.warped[:, a], self.warped[:, b], step if moved is not None else 0.0)
        return ("formants", gain) if found else None


def noise_floors(energy, loud):
    """Rule "noise floor": for each frame, the level of the steady noise around it, or -inf where
    the quietest stretches are not steady. The floor is the level of the quietest stretches:
    energy averaged over 0.3 s stays near it in any pause, while within speech it never sinks
    that low. Where the recording has no pause, the quietest stretches are quiet speech, whose
    level moves from frame to frame, while noise holds steady: only a steady floor counts.
    Noise can start or stop within a recording (a fan switched on, a recording whose first part
    is silence), and the floor of the whole recording is then that of its quietest part: a frame
    whose own floor lies more than NOISE_MARGIN above it takes its own. A frame's own floor is the
    higher of those of the FLOOR_SPAN before it and the FLOOR_SPAN after it (near the ends, the
    first or last FLOOR_SPAN of the recording), so that the noise on its side of a step counts."""
    n = len(energy)
    width = min(FLOOR_FRAMES, n)
    kernel = np.ones(width) / width
    smoothed = np.log(np.convolve(np.exp(energy - loud), kernel, mode="valid")) + loud
    mean = np.convolve(energy, kernel, mode="valid")
    spread = np.sqrt(np.maximum(np.convolve(energy * energy, kernel, mode="valid") - mean * mean, 0.0))

    def floors_of(values, spreads):
        """The steady floor of each row of stretches (-inf where it is not steady)."""
        floor = np.percentile(values, FLOOR_PERCENTILE, axis=-1)
        quiet = np.where(values <= floor[..., None], spreads, np.nan)
        return np.where(np.nanmedian(quiet, axis=-1) < STEADY, floor, -np.inf)
    whole = float(floors_of(smoothed, spread))
    if len(smoothed) <= FLOOR_SPAN:
        return np.full(n, whole)
    # The floor of the FLOOR_SPAN from every FLOOR_STEP-th frame (the last one ending with the
    # recording), a few hundred spans at a time; the floors change slowly and are held in between.
    starts = np.minimum(np.arange(0, n, FLOOR_STEP), len(smoothed) - FLOOR_SPAN)
    spans = np.lib.stride_tricks.sliding_window_view(smoothed, FLOOR_SPAN)
    spreads = np.lib.stride_tricks.sliding_window_view(spread, FLOOR_SPAN)
    span_floors = np.concatenate([floors_of(spans[starts[i:i + 200]], spreads[starts[i:i + 200]])
                                  for i in range(0, len(starts), 200)])
    # The FLOOR_SPAN before a frame starts FLOOR_SPAN // FLOOR_STEP points earlier (or at the first).
    before = span_floors[np.maximum(np.arange(len(starts)) - FLOOR_SPAN // FLOOR_STEP, 0)]
    own = np.maximum(before, span_floors)
    return np.repeat(np.where(own > whole + NOISE_MARGIN, own, whole), FLOOR_STEP)[:n]


def speech_regions(energy):
    """[start, end) frame ranges of speech, short pauses bridged and short bursts dropped,
    whether each frame is speech (within 30 dB of the loud frames and clearly above the noise
    floor around them), and whether each frame lies under steady noise (NOISY)."""
    if len(energy) == 0:
        return [], energy.astype(bool), energy.astype(bool)
    loud = np.percentile(energy, 95)
    floors = noise_floors(energy, loud)
    # Steady noise 20 dB below the speech (a fan, a laptop's microphone in an office) lies within
    # 30 dB of the loud frames, and without the floor the pauses between turns would count as
    # speech. Noise nearly as loud as the speech must not take all of it: the bar stays
    # NOISE_RANGE below the loud frames.
    above_noise = np.minimum(floors + NOISE_MARGIN, loud - NOISE_RANGE)
    bar = np.maximum(max(loud - 6.9, np.log(1e-6)), above_noise)
    voiced = energy > bar
    regions, start, gap = [], None, 0
    for i, v in enumerate(voiced):
        if v:
            if start is None:
                start = i
            gap = 0
        elif start is not None:
            gap += 1
            if gap >= MIN_GAP_FRAMES:
                regions.append((start, i - gap + 1))
                start, gap = None, 0
    if start is not None:
        regions.append((start, len(voiced) - gap))
    return [(a, b) for a, b in regions if b - a >= MIN_SPEECH_FRAMES], voiced, floors > loud - NOISY


def cut_at_voice_changes(regions, tones, pitched, trace=None):
    """Rule "pitch jump": the speech regions, each cut where its pitch jumps as from one voice to
    another. `trace(frame, jump)` hears of each cut."""
    out = []
    for a, b in regions:
        jumps = []
        for t in range(a + CHANGE_SIDE, b - CHANGE_SIDE + 1, CHANGE_STEP):
            before = tones[t - CHANGE_SIDE:t][pitched[t - CHANGE_SIDE:t]]
            after = tones[t:t + CHANGE_SIDE][pitched[t:t + CHANGE_SIDE]]
            if len(before) >= CHANGE_MIN_PITCHED and len(after) >= CHANGE_MIN_PITCHED:
                jump = abs(float(np.median(before)) - float(np.median(after)))
                if jump > CHANGE_PITCH:
                    jumps.append((jump, t))
        cuts = []
        for jump, t in sorted(jumps, reverse=True):
            if all(abs(t - c) >= CHANGE_SIDE for c in cuts):
                cuts.append(t)
                if trace:
                    trace(t, jump)
        edges = [a] + sorted(cuts) + [b]
        out.extend(zip(edges[:-1], edges[1:]))
    return out


def cut_at_sound_changes(regions, searched, spectra, rate, voiced, band=(LOW_HZ, TOP_HZ), trace=None):
    """Rule "sound change": the speech regions, those of `searched` cut where the vocal tract
    changes (see SOUND_APART), and the frames cut at. `trace(frame, gain, divergence)` hears of
    each cut."""
    out, cuts_made = [], []
    for a, b in regions:
        if (a, b) not in searched or b - a < SOUND_REGION:
            out.append((a, b))
            continue
        tracts = VocalTracts(spectra, rate, [(a, b)], voiced, band)
        plain = tracts.warped[tracts.plain]

        gains = {}
        for t in range(a + CHANGE_SIDE, b - CHANGE_SIDE + 1, SOUND_STEP):
            x, y = tracts.frames_between(t - CHANGE_SIDE, t), tracts.frames_between(t, t + CHANGE_SIDE)
            if min(len(x), len(y)) >= SOUND_MIN_FRAMES:
                gains[t] = formants_apart(tracts.warped[:, x], tracts.warped[:, y])[1]
        cuts = []
        for t in sorted(gains, key=lambda t: -gains[t]):
            if gains[t] < SOUND_START:
                break
            if all(abs(t - c) >= CHANGE_SIDE for c in cuts):
                cuts.append(t)
        cuts.sort()
        told, alike = {}, {}

        def tell(before, at, after):
            """The formant gain of the pieces [before, at) and [at, after), 0 (it tells nothing)
            where either is too short to judge."""
            key = max(before, at - SOUND_REACH), at, min(after, at + SOUND_REACH)
            if key not in told:
                x, y = tracts.frames_between(*key[:2]), tracts.frames_between(*key[1:])
                told[key] = 0.0 if min(len(x), len(y)) < WARP_MIN_FRAMES else \
                    formants_apart(tracts.warped[:, x], tracts.warped[:, y])[1]
            return told[key]

        def divergence(before, at, after):
            """The divergence of the frames of the two pieces, 0 where either is too short."""
            if (before, at, after) not in alike:
                x, y = tracts.frames_between(before, at), tracts.frames_between(at, after)
                alike[(before, at, after)] = 0.0 if min(len(x), len(y)) < WARP_MIN_FRAMES else \
                    frames_apart(plain[x], tracts.times[x], plain[y], tracts.times[y])[1]
            return alike[(before, at, after)]

        def settle():
            """Moves each cut in turn to where its pieces, as the cuts stand, tell most."""
            for k in range(len(cuts)):
                before, after = ([a] + cuts)[k], (cuts + [b])[k + 1]
                tries = range(max(before + CHANGE_SIDE, cuts[k] - SOUND_SHIFT),
                              min(after - CHANGE_SIDE, cuts[k] + SOUND_SHIFT) + 1, SOUND_STEP)
                cuts[k] = max([cuts[k]] + list(tries), key=lambda t: tell(before, t, after))
        settle()
        settle()
        while cuts:
            edges = [a] + cuts + [b]
            told_here = [tell(*edges[k:k + 3]) for k in range(len(cuts))]
            order = sorted(range(len(cuts)), key=lambda k: (told_here[k], gains.get(cuts[k], 0.0)))
            weakest = order[0] if told_here[order[0]] <= SOUND_APART else next(
                (k for k in order if divergence(*edges[k:k + 3]) <= FRAMES_ALIKE), None)
            if weakest is None:
                break
            del cuts[weakest]
            settle()
        edges = [a] + cuts + [b]
        for k, t in enumerate(cuts if trace else []):
            trace(t, tell(*edges[k:k + 3]), divergence(*edges[k:k + 3]))
        cuts_made.extend(cuts)
        out.extend(zip(edges[:-1], edges[1:]))
    return out, cuts_made


def windows(regions):
    out = []
    for a, b in regions:
        if b - a <= WINDOW_FRAMES:
            out.append((a, b))
            continue
        starts = list(range(a, b - WINDOW_FRAMES + 1, WINDOW_HOP))
        if starts[-1] + WINDOW_FRAMES < b:
            starts.append(b - WINDOW_FRAMES)
        out.extend((s, s + WINDOW_FRAMES) for s in starts)
    return out


def follows_before(spans):
    """Whether each window overlaps the one before it, i.e. continues its stretch of speech."""
    return [k > 0 and spans[k][0] < spans[k - 1][1] for k in range(len(spans))]


def unit(v):
    norm = np.linalg.norm(v)
    return v / norm if norm > 0 else v


def pitch_track(samples, rate, quiet=None, fine=False):
    """Semitones above 100 Hz of each 10 ms frame by autocorrelation over 40 ms, and whether the
    frame is periodic enough to have a pitch. Frames are taken BLOCK at a time: the
    spectra of a whole capture at once would take gigabytes. Where `quiet` marks the frames of the
    pauses, the steady noise they hold (a hum, a fan) is taken off every frame's spectrum first
    (rule "hum"): a hum's tone is periodic, and left in, it is read as the pitch of a voice.
    With `fine`, also the pitch read between samples of lag (a whole sample is 0.1 semitone at
    16 kHz and 0.2 at 8 kHz, as much as the wavering it serves) and whether that peak is periodic
    and away from the search's limits ("steady"), for the rule "wavering"."""
    size, hop = int(0.040 * rate), int(HOP_S * rate)
    if len(samples) < size:
        samples = np.pad(samples, (0, size - len(samples)))
    count = 1 + (len(samples) - size) // hop
    # Low-passed, so that the ringing of the first formant is not taken for the pitch of a low
    # voice, and divided by the window's own autocorrelation, which would favour short lags.
    lowpass = np.fft.rfftfreq(2 * size, 1.0 / rate) <= PITCH_LOWPASS
    window = np.fft.irfft(np.abs(np.fft.rfft(np.hanning(size), 2 * size)) ** 2)[:size]
    window = np.maximum(window / window[0], 1e-3)
    lo, hi = int(rate / PITCH_SEARCH[1]), int(rate / PITCH_SEARCH[0])
    window = window[:hi + 1]  # no longer lag is looked at
    hanning = np.hanning(size)
    framed = np.lib.stride_tricks.sliding_window_view(samples, size)[::hop]
    # The transforms take their input at full length, zero-padded here once, so that numpy does
    # not pad a fresh copy of every block (the inverse pads the half spectrum to the whole length).
    padded = np.zeros((min(BLOCK, count), 2 * size))
    spectrum = np.zeros((min(BLOCK, count), 2 * size), dtype=complex)
    lags, periodic = np.empty(count, dtype=int), np.empty(count, dtype=bool)
    exact, steady = np.ones(count), np.zeros(count, dtype=bool)
    noise = 0.0
    if quiet is not None:
        pauses = np.nonzero(quiet[:count])[0]
        if len(pauses) >= HUM_MIN_FRAMES:
            pauses = pauses[np.linspace(0, len(pauses) - 1, min(len(pauses), BLOCK)).astype(int)]
            frames = framed[pauses] * hanning
            frames -= frames.mean(axis=1, keepdims=True)
            noise = (np.abs(np.fft.rfft(frames, 2 * size)) ** 2).mean(axis=0)
            # Only a periodic noise (a hum) is taken off: any other leaves the pitch where it is.
            ac = np.fft.irfft(noise * lowpass, 2 * size)[:hi + 1] / window
            noise = HUM_OVER * noise if ac[lo:hi].max() > PERIODIC * (ac[0] + 1e-12) else 0.0
    for first in range(0, count, BLOCK):
        n = min(BLOCK, count - first)
        frames = padded[:n, :size]
        np.multiply(framed[first:first + n], hanning, out=frames)
        frames -= frames.mean(axis=1, keepdims=True)
        spectrum[:n, :size + 1] = np.maximum(np.abs(np.fft.rfft(padded[:n])) ** 2 - noise, 0.0) * lowpass
        ac = np.fft.irfft(spectrum[:n], 2 * size)[:, :hi + 1] / window
        lag = lo + np.argmax(ac[:, lo:hi], axis=1)
        # A periodic signal correlates as well at twice its period, and the division by the
        # window's autocorrelation favours the longer lag: where half the lag (within a sample)
        # holds nearly as strong a peak, that is the period.
        rows = np.arange(n)
        half = np.maximum(lag // 2, lo + 1)
        near = np.maximum(np.maximum(ac[rows, half - 1], ac[rows, half]), ac[rows, half + 1])
        lag = np.where((lag // 2 > lo) & (near >= OCTAVE_SHARE * ac[rows, lag]), half, lag)
        lags[first:first + n] = lag
        periodic[first:first + n] = ac[np.arange(n), lag] > PERIODIC * (ac[:, 0] + 1e-12)
        if fine:
            # Half a lag need not be a peak itself: climb to the nearest one, then between samples.
            peak, exact[first:first + n] = fine_peak(ac, lag, lo, hi)
            steady[first:first + n] = (ac[rows, peak] > PERIODIC * (ac[:, 0] + 1e-12)) & (peak > lo) & (peak < hi - 1)
    tones = 12.0 * np.log2(rate / lags / 100.0)
    if fine:
        return tones, periodic, 12.0 * np.log2(rate / exact / 100.0), steady
    return tones, periodic


# The rules of the clustering, each a question about windows or clusters of windows answered on
# its own. The trace names the rule behind each merge and each split.

def originals(members, copies):
    """Rule "copies": the members that repeat no earlier member (`copies[i, j]`: window i repeats
    window j), so that a phrase said again counts once."""
    m = np.sort(np.asarray(members))
    return list(m[~copies[np.ix_(m, m)].any(axis=1)])


def window_closeness(vectors, pitches):
    """Rule "far pitch" on windows: the cosine of the mean cepstra of every pair of windows,
    FAR_PITCH_PENALTY lower where their median pitches lie more than FAR_PITCH apart."""
    tones = np.array([np.median(p) if len(p) >= 10 else np.nan for p in pitches])
    return vectors @ vectors.T - FAR_PITCH_PENALTY * (np.abs(tones[:, None] - tones[None, :]) > FAR_PITCH)


def same_turn(follows, closeness):
    """Rule "turn": a window that overlaps the one before it (`follows`) stays in its turn while
    their closeness reaches TURN_SAME; a window that is hardly alike starts a turn of its own."""
    return bool(follows) and closeness >= TURN_SAME


def voice_bar(speech_a, speech_b, top=VOICE_LONG):
    """Rule "voice bar": the closeness the mean cepstra of two clusters must reach to merge, from
    VOICE_SHORT where the smaller holds SHORT_FRAMES of speech (copies once) to VOICE_LONG from
    LONG_FRAMES on, never above `top` (NARROW_LONG over a narrow band). Either argument may be an
    array."""
    evidence = (np.minimum(speech_a, speech_b) - SHORT_FRAMES) / (LONG_FRAMES - SHORT_FRAMES)
    return np.minimum(VOICE_SHORT + np.clip(evidence, 0.0, 1.0) * (VOICE_LONG - VOICE_SHORT), top)


def pitch_bonus(tone, others, speech=0.0, others_speech=0.0, fall=None, others_fall=None):
    """Rule "pitch bonus": what the pitch adds to the closeness of a cluster of median pitch
    `tone` and `speech` (frames, copies once) to clusters of median pitches `others` (None where
    unknown) and `others_speech`: SAME_PITCH_BONUS within SAME_PITCH semitones,
    -APART_PITCH_PENALTY beyond APART_PITCH where the smaller holds less than APART_FRAMES,
    -FAR_PITCH_PENALTY beyond FAR_PITCH. Where `fall` and `others_fall` are given (`Windows.fall`),
    the penalties measure from the lower one's fall: a one-word answer is mostly the fall of its
    voice's pitch to its floor, and its median lies further below that voice than its pitch does."""
    if tone is None:
        return 0.0
    others = np.array([np.nan if t is None else t for t in others], dtype=float)
    distance = np.abs(others - tone)
    apart = distance
    if fall is not None and others_fall is not None:
        others_fall = np.array([np.nan if t is None else t for t in others_fall], dtype=float)
        apart = np.where(others > tone, others - fall, tone - others_fall)
    short = np.minimum(speech, others_speech) < APART_FRAMES
    return (SAME_PITCH_BONUS * (distance <= SAME_PITCH) - FAR_PITCH_PENALTY * (apart > FAR_PITCH)
            - APART_PITCH_PENALTY * ((apart > APART_PITCH) & (apart <= FAR_PITCH) & short))


def octave_folded(rise, octaves=True):
    """`rise` (semitones) brought an octave nearer where it lies within OCTAVE_SLACK of one and
    `octaves` (the band leaves out the fundamental)."""
    if octaves and abs(abs(rise) - 12.0) <= OCTAVE_SLACK:
        return rise - np.copysign(12.0, rise)
    return rise


def misread_octave(windows, tracts, a, b, tone_a, tone_b):
    """Whether the clusters `a` and `b`, of median pitches `tone_a` and `tone_b` (None where they
    have none), may be one voice with its pitch misread an octave (`octave_folded`): over a band
    that leaves out the fundamental, only where both are whole turns (APART_FRAMES each, copies
    once) whose frames match as one vocal tract's do (a divergence below TRACT_FRAMES). A misread
    leaves the voice's sounds as they are, while a woman an octave above a man reads 0.14 to 0.18
    over a telephone's band; the frames of an answer or two read 0.07 to 0.09 there against
    either of two men, too few to tell."""
    if (not windows.octaves or None in (tone_a, tone_b) or octave_folded(tone_a - tone_b) == tone_a - tone_b
            or min(windows.speech(a)[1], windows.speech(b)[1]) < APART_FRAMES):
        return False
    divergence = tracts.divergence(windows.sounds(a), windows.sounds(b))
    return divergence is not None and divergence < TRACT_FRAMES


def pitch_apart(tone, other_tone, other_pitches, octaves=False, pitches=None):
    """Rule "near pitch": a short cluster of median pitch `tone` is another voice than a cluster of
    median pitch `other_tone` and pitch frames `other_pitches` when it lies more than NEAR_PITCH
    from it and outside the PITCH_RANGE percentiles of its frames: above them, by more than
    RANGE_SLACK; below them, only where the ANSWER_UPPER percentile of its own frames (`pitches`,
    where given) lies below them too. A median at the pitch search's limit tells nothing
    (`within_search`). Returns (apart, low, high)."""
    if tone is None or other_tone is None or not within_search(tone, other_tone):
        return False, None, None
    fold = octave_folded(tone - other_tone, octaves) - (tone - other_tone)  # a misread octave read where it belongs
    tone += fold
    if abs(tone - other_tone) <= NEAR_PITCH:
        return False, None, None
    # Frames half an octave and more from the median are misread octaves, not intonation. Where
    # none lie nearer, the median falls in the gap between two pitches and tells nothing.
    near = other_pitches[np.abs(other_pitches - other_tone) < MISREAD]
    if len(near) == 0:
        return False, None, None
    low, high = np.percentile(near, PITCH_RANGE)
    if low <= tone <= high + RANGE_SLACK:
        return False, float(low), float(high)
    falls_into = (tone < low and pitches is not None and len(pitches) > 0
                  and np.percentile(np.asarray(pitches) + fold, ANSWER_UPPER) >= low)
    return not falls_into, float(low), float(high)


def answer_apart(windows, lesser, greater, pitches):
    """Rule "near pitch" for the short cluster `lesser` against `greater` (`pitch_apart`, with the
    pitch frames `pitches` of the lesser where its one-word answer's fall may tell), against
    another answer only beyond FAR_PITCH (see NEAR_PITCH_FRAMES). An answer's pitch counts as it
    stands: its frames are too few to tell a misread octave. Returns (apart, tone, other, low,
    high)."""
    tone, other = windows.read_pitch(lesser), windows.pitch(greater)
    found, low, high = pitch_apart(tone, other, windows.pitch_frames(greater), pitches=pitches)
    found = found and (windows.speech(greater)[1] >= NEAR_PITCH_FRAMES or abs(tone - other) > FAR_PITCH)
    return found, tone, other, low, high


class Windows:
    """What the clustering knows of each window: the sums and counts of its cepstra, its pitch
    frames, and which windows repeat which (`copies`); and what follows for a cluster of them."""

    def __init__(self, sums, counts, pitches, follows, copies, top=VOICE_LONG, octaves=False, played=None,
                 wavers=None):
        self.sums, self.counts, self.pitches, self.copies = sums, counts, pitches, copies
        # For each window, the pitch and wavering of each run of steady frames it owns (`wavers_of`).
        self.wavers = wavers
        # Whether each window is heard again later in the recording (folded into it).
        self.played = np.zeros(len(follows), dtype=bool) if played is None else np.asarray(played, dtype=bool)
        self.octaves = octaves  # the band leaves out the fundamental: an octave off may be a misread
        self.top = top  # where the voice bar stops rising
        self.narrow = top < VOICE_LONG  # a telephone's band or 8 kHz
        # The frame checks leave out the copies of a short phrase (a region of one window), which
        # would otherwise make up most of a cluster's frames.
        n = len(follows)
        lone = np.array([not follows[k] and (k + 1 == n or not follows[k + 1]) for k in range(n)], dtype=bool)
        self.phrase_copies = copies & lone[:, None]

    def voice(self, members):
        return unit((self.sums[members].sum(axis=0) / self.counts[members].sum() - CENTER) / SCALE)

    def pitch_frames(self, members):
        return np.concatenate([self.pitches[m] for m in members])

    def pitch(self, members):
        values = self.pitch_frames(members)
        return float(np.median(values)) if len(values) >= 20 else None

    def read_pitch(self, members):
        """The median pitch of a cluster where at least half its frames lie within MISREAD of it,
        else None: over a band that leaves out the fundamental, a short answer can have a third of
        its frames misread far up and down (a man's pitch read at a third of its period, near the
        search's top), and the median of them all then lies between its own pitch and the
        misreads, no pitch of the answer at all."""
        tone = self.pitch(members)
        if tone is None:
            return None
        values = self.pitch_frames(members)
        return tone if 2 * np.sum(np.abs(values - tone) <= MISREAD) >= len(values) else None

    def fall(self, members):
        """The pitch a cluster's median stands for in the pitch bonus: for an answer (less than
        NEAR_PITCH_FRAMES), the ANSWER_UPPER percentile of its frames, above the fall its
        statement ends with; for more speech, its median. None where it has no pitch."""
        tone = self.pitch(members)
        if tone is None or self.speech(members)[1] >= NEAR_PITCH_FRAMES:
            return tone
        return float(np.percentile(self.pitch_frames(members), ANSWER_UPPER))

    def speech(self, members):
        """The frames a cluster holds, and those of them that no earlier member said."""
        return float(self.counts[members].sum()), float(self.counts[originals(members, self.copies)].sum())

    def sounds(self, members):
        return originals(members, self.phrase_copies)

    def wavering(self, members):
        """Rule "wavering": the median wavering of a cluster's runs of steady frames, those more
        than MISREAD from its median pitch left out (misread octaves), or None where it holds
        fewer than WAVER_RUNS."""
        if self.wavers is None:
            return None
        runs = np.concatenate([self.wavers[m] for m in members]) if len(members) else np.empty((0, 2))
        if len(runs) < WAVER_RUNS:
            return None
        runs = runs[np.abs(runs[:, 0] - np.median(runs[:, 0])) <= MISREAD]
        return float(np.median(runs[:, 1])) if len(runs) >= WAVER_RUNS else None

    def hearings(self, members):
        """1 where every window of a cluster is heard again later, -1 where none is, else 0."""
        played = self.played[members]
        return 1 if played.all() else -1 if not played.any() else 0


def wavers_of(spans, fine, steady):
    """For each window of `spans`, a (runs, 2) array of the pitch and the wavering (the size of
    the second difference of the `fine` pitch) of each run of three `steady` frames centred on a
    frame it owns: each frame belongs to the first window that holds it, as windows overlap."""
    owner = np.full(len(fine), -1)
    for w in range(len(spans) - 1, -1, -1):
        owner[spans[w][0]:spans[w][1]] = w
    runs = np.zeros(len(fine), dtype=bool)
    runs[1:-1] = steady[2:] & steady[1:-1] & steady[:-2]
    size = np.zeros(len(fine))
    size[1:-1] = np.abs(fine[2:] - 2.0 * fine[1:-1] + fine[:-2])
    out = []
    for w in range(len(spans)):
        at = np.nonzero(runs & (owner == w))[0]
        out.append(np.stack([fine[at], size[at]], axis=1))
    return out


def played_bar(bar, hearing, hearings, top):
    """Rule "played again": `bar` (the voice bar between a cluster and others; either may be an
    array) raised to `top` where one of the two is heard again throughout and the other never
    (`hearing`, `hearings` as `Windows.hearings`)."""
    return np.where(np.asarray(hearing) * np.asarray(hearings) < 0, np.maximum(bar, top), bar)


def moved_whole_match(windows, tracts, a, b):
    """Rule "moved whole": the divergence of the clusters `a` and `b`, whole turns (SHORT_FRAMES
    each, copies once) whose median pitches lie MOVED_LEAST to FAR_PITCH apart, with the lower
    one's filters scaled by the ratio of the pitches (`VocalTracts.moved_divergence`), where it
    lies within MOVED_ALIKE: the one is the other's voice moved whole. One of the two may be a
    shorter turn (MIN_CLUSTER_WINDOWS windows) where the other is whole, the divergence lies below
    MOVED_SHORT_ALIKE and lies the frames' bar below the divergence unscaled. Otherwise None."""
    tones = windows.pitch(a), windows.pitch(b)
    least, most = sorted((windows.speech(a)[1], windows.speech(b)[1]))
    turns = min(len(originals(a, windows.copies)), len(originals(b, windows.copies)))
    if None in tones or most < SHORT_FRAMES or turns < MIN_CLUSTER_WINDOWS:
        return None
    rise = tones[0] - tones[1]
    if not MOVED_LEAST <= abs(rise) <= FAR_PITCH:
        return None
    divergence = tracts.moved_divergence(windows.sounds(a), windows.sounds(b), rise)
    if divergence is None or divergence >= (MOVED_ALIKE if least >= SHORT_FRAMES else MOVED_SHORT_ALIKE):
        return None
    if least < SHORT_FRAMES and (tracts.divergence(windows.sounds(a), windows.sounds(b)) or 0.0) - divergence \
            < tracts.frames_bar:
        return None
    return divergence


def two_voices(windows, tracts, lesser, greater, short, formants=True, misses_bar=False):
    """Whether the clusters `lesser` (the one with less speech) and `greater` are two voices though
    their cepstra are close: the rule that says so, as (name, detail), or None. Where the smaller
    is short, its pitch ("near pitch", where it holds less than NEAR_PITCH_FRAMES and its median is
    a pitch it holds, `Windows.read_pitch`) and its frames ("frames") are looked at: there the bar
    on mean cepstra is loose, while over more speech the means follow the voice, and synthetic
    voices, which say each sound alike every time, would match themselves too closely, as would a
    passage heard again. The formants ("formants") are looked at unless the two lie between
    FORMANT_PITCH and NEAR_PITCH apart (FAR_PITCH where the smaller is a whole turn, not an
    answer, as one voice's turns can lie that far apart), and only where `formants`, each holds
    FORMANT_MIN_FRAMES and FORMANT_STRETCH_FRAMES a stretch of speech. An answer at
    the other's own pitch must miss by ANSWER_FRAMES_MARGIN more by its frames. Whole turns that
    `moved_whole_match` finds one voice moved whole are not two voices by their frames or formants.
    Where the lesser's cepstra and pitch miss the voice bar of the greater (`misses_bar`, a stray),
    that tells too: one way of its frames alone tells where it misses by STRAY_ONE_WAY times the
    bar, and a pitch below the greater's range counts as it stands, not as a one-word answer's fall
    (ANSWER_UPPER), which tells of a voice only where its cepstra match that voice. Over a narrow
    band, clusters whose pitch wavers unlike ("wavering", WAVER_APART) are two voices first; so
    is a cluster of more speech than an answer whose pitch lies further than FAR_OFF from the
    other's and outside its range ("pitch far off"), both read within the pitch search, unless it
    is that voice's pitch misread an octave (`misread_octave`): there the mean cepstra of a man
    and a woman can clear the voice bar (a real woman's answers beside a reader read 0.88 over a
    telephone's band), and the pitch penalty alone does not part them."""
    one_way = STRAY_ONE_WAY if misses_bar else ONE_WAY
    speech = windows.speech(lesser)[1]
    wavers = windows.wavering(lesser), windows.wavering(greater)
    if None not in wavers and speech >= NEAR_PITCH_FRAMES:
        ratio = max(wavers) / max(min(wavers), 1e-6)
        if ratio > WAVER_APART:
            return "wavering", "%.3f against %.3f" % wavers
    if short and speech < NEAR_PITCH_FRAMES:
        found, tone, other, low, high = answer_apart(windows, lesser, greater,
                                                     None if misses_bar else windows.pitch_frames(lesser))
        if found:
            return "near pitch", "pitch %.1f against %.1f, outside %.1f to %.1f" % (tone, other, low, high)
    tone, other = windows.read_pitch(lesser), windows.pitch(greater)
    if windows.narrow and speech >= NEAR_PITCH_FRAMES and None not in (tone, other) \
            and within_search(tone, other):
        octave = misread_octave(windows, tracts, lesser, greater, tone, other)
        if abs(octave_folded(tone - other, octave)) > FAR_OFF and pitch_apart(
                tone, other, windows.pitch_frames(greater), octave, windows.pitch_frames(lesser))[0]:
            return "pitch far off", "pitch %.1f against %.1f" % (tone, other)
    tones = windows.pitch(lesser), other
    rise = tones[0] - tones[1] if None not in tones else 0.0
    step = abs(rise)
    answer = speech < NEAR_PITCH_FRAMES
    reach = NEAR_PITCH if answer else FAR_PITCH
    margin = ANSWER_FRAMES_MARGIN if answer and None not in tones and step <= SAME_PITCH else 0.0
    found = tracts.apart(windows.sounds(lesser), windows.sounds(greater), short,
                         formants and not FORMANT_PITCH < step <= reach, rise, margin, one_way, FORMANT_MIN_FRAMES,
                         FORMANT_STRETCH_FRAMES)
    if found and moved_whole_match(windows, tracts, lesser, greater) is not None:
        return None  # one voice moved whole: its frames and formants moved with its pitch
    return (found[0], "%.3f" % found[1]) if found else None


def same_voice_in_turn(windows, tracts, before, piece):
    """Rule "phrase": whether `piece`, the phrase after `before` in one turn (cut from it at a
    pitch jump, or after a phrase pause), is the same voice. Pitch alone does not part them: one
    voice's phrases move its pitch by several semitones, and the mean cepstra of a phrase of a
    second or two follow its words, so that one voice's phrases can score 0.1 against each other.
    What tells another voice is a step of pitch further than a voice's intonation moves it
    (MISREAD; a man and a woman lie 8 semitones and more apart), though not beyond BEYOND_VOICES
    (a misread: the pitch tells nothing, and the formants are not asked), its frames (where the
    two are short) and, where their pitch lies within FORMANT_PITCH, its formants: a rise of the
    pitch moves the formant scaling check as much as another vocal tract does. Over more speech, the mean
    cepstra must clear the voice bar too. Returns (same, detail)."""
    heard = min(windows.speech(before)[0], windows.speech(piece)[0])
    tones = windows.pitch(before), windows.pitch(piece)
    step = abs(octave_folded(tones[0] - tones[1], misread_octave(windows, tracts, before, piece, *tones))) \
        if None not in tones else 0.0
    closeness = float(windows.voice(before) @ windows.voice(piece))
    bar = float(voice_bar(windows.speech(before)[1], windows.speech(piece)[1], windows.top))
    detail = "pitch step %.1f, closeness %.2f, bar %.2f" % (step, closeness, bar)
    if MISREAD < step <= BEYOND_VOICES or (heard >= LONG_FRAMES and closeness < bar):
        return False, detail
    found = tracts.apart(windows.sounds(piece), windows.sounds(before), heard < LONG_FRAMES,
                         step <= FORMANT_PITCH)
    return found is None, detail + (", %s %.3f" % found if found else "")


def alike_pair(windows, tracts, clusters, tones, kept_apart, divergences):
    """Rule "frames alike": of the clusters that no voice bar joins, the pair (i, j, divergence,
    rule) within APART_PITCH of each other whose frames match each other closer than themselves
    (a divergence below FRAMES_ALIKE) or that are "one tract" (`one_tract`), the closest such
    pair, or None. `divergences` keeps the measures of the pairs looked at, by their members,
    for the next call."""
    best = None
    for i in range(len(clusters)):
        for j in range(i + 1, len(clusters)):
            if kept_apart[i, j] or tones[i] is None or tones[j] is None or abs(tones[i] - tones[j]) > APART_PITCH:
                continue
            key = (tuple(clusters[i]), tuple(clusters[j]))
            if key not in divergences:
                divergences[key] = tracts.divergence(windows.sounds(clusters[i]), windows.sounds(clusters[j]))
            d = divergences[key]
            if d is None or (best is not None and d >= best[2]):
                continue
            rule = "frames alike"
            if d >= FRAMES_ALIKE:
                if not one_tract(windows, tracts, clusters[i], clusters[j], d, divergences):
                    continue
                rule = "one tract"
            # A cluster of one window is a stray: its frames join by the strays' rule, one way
            # missing by the bar parting it (another man's short answer, whose few frames find
            # near matches among the many of the voice around it, reads below zero on average).
            if min(len(originals(clusters[i], windows.copies)), len(originals(clusters[j], windows.copies))) \
                    < MIN_CLUSTER_WINDOWS:
                if key + ("one way",) not in divergences:
                    divergences[key + ("one way",)] = tracts.apart(
                        windows.sounds(clusters[i]), windows.sounds(clusters[j]), True, False, one_way=STRAY_ONE_WAY)
                if divergences[key + ("one way",)] is not None:
                    continue
            best = (i, j, d, rule)
    return best


def one_tract(windows, tracts, a, b, divergence, divergences):
    """Rule "one tract": over a narrow band, whether the clusters `a` and `b`, whole turns
    (APART_FRAMES each, copies once) within SAME_PITCH of each other whose frames diverge by
    `divergence`, below TRACT_FRAMES, match best unscaled by TRACT_ALIKE. `divergences` keeps the
    scalings' figures as `alike_pair`."""
    tones = windows.pitch(a), windows.pitch(b)
    if (not windows.narrow or divergence >= TRACT_FRAMES or None in tones or abs(tones[0] - tones[1]) > SAME_PITCH
            or min(windows.speech(a)[1], windows.speech(b)[1]) < APART_FRAMES):
        return False
    key = (tuple(a), tuple(b), "tract")
    if key not in divergences:
        divergences[key] = tracts.formant_gain(windows.sounds(a), windows.sounds(b))
    return divergences[key] is not None and divergences[key] < TRACT_ALIKE


def closer_by_frames(windows, tracts, clusters, tones, kept_apart, divergences, lesser, greater, least=FRAMES_ALIKE):
    """Rule "frames closer": where the cluster `lesser` would join `greater` by the pitch bonus
    alone (its cepstra miss the bar), it is another voice than `greater` when its frames are alike
    ("frames alike") with those of another cluster within APART_PITCH and not with `greater`'s (a
    divergence of `least` or more): a man's turn whose mean cepstra lie as near the other man as
    his own other turn, and whose frames tell which. Returns ("frames closer", detail) or None;
    `divergences` as `alike_pair`."""
    def divergence(x, y):
        key = tuple(sorted((tuple(clusters[x]), tuple(clusters[y]))))
        if key not in divergences:
            divergences[key] = tracts.divergence(windows.sounds(clusters[x]), windows.sounds(clusters[y]))
        return divergences[key]
    if tones[lesser] is None:
        return None
    apart = divergence(lesser, greater)
    if apart is None or apart < least:
        return None
    for k in range(len(clusters)):
        if k in (lesser, greater) or kept_apart[lesser, k] or tones[k] is None \
                or abs(tones[k] - tones[lesser]) > APART_PITCH:
            continue
        alike = divergence(lesser, k)
        if alike is not None and alike < FRAMES_ALIKE:
            return "frames closer", "frames %.3f against %.3f" % (apart, alike)
    return None


def moved_pair(windows, tracts, clusters, tones, sizes, kept_apart):
    """Rule "moved whole" for the clusters that no voice bar joins: the pair (i, j, divergence)
    that `moved_whole_match` finds one voice moved whole, the closest such pair, or None. `tones`
    and `sizes` are the clusters' median pitches and speech (copies once)."""
    best = None
    for i in range(len(clusters)):
        for j in range(i + 1, len(clusters)):
            if (kept_apart[i, j] or tones[i] is None or tones[j] is None or max(sizes[i], sizes[j]) < SHORT_FRAMES
                    or not MOVED_LEAST <= abs(tones[i] - tones[j]) <= FAR_PITCH):
                continue
            d = moved_whole_match(windows, tracts, clusters[i], clusters[j])
            if d is not None and (best is None or d < best[2]):
                best = (i, j, d)
    return best


def cluster(vectors, sums, counts, pitches, max_speakers, follows, tracts, copies, adjoins, trace=None,
            top=VOICE_LONG, octaves=False, played=None, noisy=None, wavers=None, changes=None):
    """Three passes over the windows. The first cuts each speech region into turns ("turn"), so
    windows are never joined across a pause on the strength of a 1.5 s mean, which is still
    coloured by what is said. The second tests each turn that `adjoins` the one before it (a
    phrase pause or a pitch jump apart) against it first, and joins the phrases of one voice
    ("phrase"), and so each turn cut inside a stretch of speech under noise (`noisy[k]`: window k
    starts under steady noise, NOISY). The third joins whole turns agglomeratively by the cepstra
    averaged over all their frames, which follow the voice and not the words, against a bar that
    rises with the speech the smaller of the two holds ("voice bar", "pitch bonus"); merging stops
    once no pair clears its bar or has "frames alike" or "one tract", and at most `max_speakers`
    clusters remain.
    A pair that clears its bar but that `two_voices` finds to be two voices is kept apart from
    then on, with whatever either joins later (a short cluster parted by its pitch alone, only
    where that pitch lies outside what it joins too), unless more than `max_speakers` clusters
    are left, and so is one that clears it by the pitch bonus alone (over a narrow band, any
    whose lesser is a whole turn) where the lesser's frames are alike with another cluster's and
    not with the greater's (`closer_by_frames`);
    before the lesser of two joins the greater, its frames are asked against the next cluster it
    clears the bar with ("next closest").
    Last, clusters of one window, and those of two cut from a speech region another cluster shares,
    join the closest voice that does not find them another (`place_strays`). `octaves` tells that
    the band leaves out the fundamental (OCTAVE_SLACK).

    `copies[i, j]` tells that window i repeats the earlier window j (`repeated_phrases`); a
    cluster counts such windows once. `trace(event, rule, a, b, detail)`, when given, hears of
    every decision, with the clusters concerned as lists of windows. `top` is where the voice bar
    stops rising (NARROW_LONG over a narrow band). `played[k]` tells that window k is heard again
    later in the recording ("played again"). `wavers[k]`, given over a narrow band only, holds
    the runs of steady pitch frames window k owns (`wavers_of`, rule "wavering"). `changes[k]`
    tells that window k starts a piece cut at a change of the vocal tract ("sound change"): that
    piece is a turn of its own, not the next phrase of the one before, and the pitch bonus does
    not count between the two."""
    note = trace or (lambda *args: None)
    windows = Windows(sums, counts, pitches, follows, copies, top, octaves, played, wavers)
    closeness = window_closeness(vectors, pitches)
    clusters = []
    for i in range(len(vectors)):
        if clusters and same_turn(follows[i], closeness[i - 1, i]):
            clusters[-1].append(i)
            continue
        if trace and follows[i]:
            plain = float(vectors[i - 1] @ vectors[i])
            note("split", "far pitch" if plain >= TURN_SAME else "turn", [i - 1], [i],
                 "closeness %.2f, %.2f with the pitch" % (plain, closeness[i - 1, i]))
        clusters.append([i])
    turns, clusters = clusters, clusters[:1]
    noisy = np.zeros(len(vectors), dtype=bool) if noisy is None else np.asarray(noisy, dtype=bool)
    changes = np.zeros(len(vectors), dtype=bool) if changes is None else np.asarray(changes, dtype=bool)
    across = []  # pairs of clusters on either side of a sound change
    for piece in turns[1:]:
        if changes[piece[0]]:
            note("split", "sound change", clusters[-1], piece, "")
            across.append((len(clusters) - 1, len(clusters)))
        elif adjoins[piece[0]] or (follows[piece[0]] and noisy[piece[0]]):
            same, detail = same_voice_in_turn(windows, tracts, clusters[-1], piece)
            note("merge" if same else "split", "phrase", clusters[-1], piece, detail)
            if same:
                clusters[-1] = clusters[-1] + piece
                continue
        clusters.append(piece)

    # Pair scores are kept in a matrix: only the row of a merged cluster changes, so each step
    # costs one search of the matrix rather than a new score for every pair. A pair that
    # `two_voices` keeps apart stays apart, and so does what either later joins.
    voices = [windows.voice(c) for c in clusters]
    tones = [windows.pitch(c) for c in clusters]
    falls = [windows.fall(c) for c in clusters]
    heard, sizes = map(list, zip(*[windows.speech(c) for c in clusters])) if clusters else ([], [])
    hearings = [windows.hearings(c) for c in clusters]

    # Rule "sound change" on clusters: sides[a, b] tells that a and b hold the pieces on either side
    # of a sound change. There the pitch adds nothing (the pieces lie within a semitone, or a pitch
    # jump would have parted them), and the pitch bonus does not count.
    sides = np.zeros((len(clusters), len(clusters)), dtype=bool)
    for x, y in across:
        sides[x, y] = sides[y, x] = True

    def bar_against(i, others):
        return played_bar(voice_bar(sizes[i], np.array(sizes)[others], windows.top), hearings[i],
                          np.array(hearings)[others], windows.top)

    def scores_against(i):
        every = np.arange(len(clusters))
        bonus = pitch_bonus(tones[i], tones, sizes[i], np.array(sizes), falls[i], falls)
        row = np.array(voices) @ voices[i] - bar_against(i, every) + np.where(sides[i], np.minimum(bonus, 0.0), bonus)
        row[i] = -np.inf
        return row

    score = np.array([scores_against(i) for i in range(len(clusters))]) if clusters else np.zeros((0, 0))
    kept_apart = np.zeros(score.shape, dtype=bool)
    # by_pitch[a, b]: the members of a short cluster within a whose pitch alone ("near pitch") keeps
    # a from b; None where something else does, or nothing.
    by_pitch = np.full(score.shape, None, dtype=object)
    reasons = {}

    def fits(members, part):
        """Whether the short cluster `members` lies within the pitch of `part` (`pitch_apart`)."""
        return windows.pitch(part) is not None and not answer_apart(windows, members, part,
                                                                    windows.pitch_frames(members))[0]

    def inherited(k):
        """Whether the merge of clusters i and j stays apart from cluster k, and the short clusters
        whose pitch alone keeps it so (within the merge, within k)."""
        hard, inside, outside = False, None, None
        for part, rest in ((i, j), (j, i)):
            if not kept_apart[part, k]:
                continue
            if by_pitch[part, k] is not None:
                if not fits(by_pitch[part, k], clusters[rest]):
                    inside = by_pitch[part, k]
            elif by_pitch[k, part] is not None:
                if not fits(by_pitch[k, part], clusters[i] + clusters[j]):
                    outside = by_pitch[k, part]
            else:
                hard = True
        return hard or inside is not None or outside is not None, (None, None) if hard else (inside, outside)
    divergences = {}
    while len(clusters) > 1:
        too_many = max_speakers is not None and len(clusters) > max_speakers
        open_pairs = np.triu(score, 1) + np.tril(np.full(score.shape, -np.inf))
        if not too_many:
            open_pairs[kept_apart] = -np.inf
        flat = int(np.argmax(open_pairs))
        i, j = divmod(flat, len(clusters))
        best = open_pairs[i, j]
        alike = None
        moved = False
        if best == -np.inf or (best < 0 and not too_many):
            alike = alike_pair(windows, tracts, clusters, tones, kept_apart, divergences)
            if alike is None:
                alike = moved_pair(windows, tracts, clusters, tones, sizes, kept_apart)
                moved = alike is not None
            if alike is None:
                break
            i, j, divergence = alike[:3]
        lesser, greater = (i, j) if sizes[i] <= sizes[j] else (j, i)
        if alike is not None:
            note("merge", "moved whole" if moved else alike[3], clusters[lesser], clusters[greater],
                 "closeness %.2f, pitch step %.1f, frames %.3f" % (
                     float(voices[i] @ voices[j]), abs(tones[i] - tones[j]), divergence))
        elif not too_many:
            found = two_voices(windows, tracts, clusters[lesser], clusters[greater],
                               min(heard[i], heard[j]) < LONG_FRAMES)
            clears = float(voices[i] @ voices[j]) >= float(bar_against(i, j))
            if not found and (not clears or (windows.narrow and sizes[lesser] >= APART_FRAMES)):
                found = closer_by_frames(windows, tracts, clusters, tones, kept_apart, divergences, lesser, greater,
                                         CLOSER_APART * tracts.frames_bar if clears else FRAMES_ALIKE)
            if found:
                kept_apart[i, j] = kept_apart[j, i] = True
                if found[0] == "near pitch":
                    by_pitch[lesser, greater] = clusters[lesser]
                reasons[(id(clusters[i]), id(clusters[j]))] = found
                note("apart", found[0], clusters[lesser], clusters[greater], found[1])
                continue
            # Rule "next closest": the lesser's frames are asked first against the next cluster it
            # clears the bar with, while they still count for themselves; once merged into the
            # greater, they no longer tell. Which of two close scores comes first (a codec moves
            # them by a hundredth) then does not decide whether two voices are found. Only the
            # frames and the pitch are asked: the formants of a turn moved in pitch would keep it
            # from a cluster that its own voice forms.
            row = np.where(kept_apart[lesser], -np.inf, score[lesser])
            row[[i, j]] = -np.inf
            k = int(np.argmax(row))
            if row[k] >= 0:
                x, y = (lesser, k) if sizes[lesser] <= sizes[k] else (k, lesser)
                found = two_voices(windows, tracts, clusters[x], clusters[y], min(heard[x], heard[y]) < LONG_FRAMES,
                                   formants=False)
                # A turn a little short of a whole one cannot be found moved whole on its own, but the
                # turn it is about to join can: where the two together match the next closest as one
                # voice moved whole, its pitch moved its frames, and the lesser's miss tells nothing.
                if found and moved_whole_match(windows, tracts, clusters[lesser] + clusters[greater],
                                               clusters[k]) is not None:
                    found = None
                if found:
                    kept_apart[x, y] = kept_apart[y, x] = True
                    if found[0] == "near pitch":
                        by_pitch[x, y] = clusters[x]
                    reasons[(id(clusters[x]), id(clusters[y]))] = found
                    note("apart", found[0], clusters[x], clusters[y], found[1])
        if trace and alike is None:
            rule = ("played again" if hearings[i] * hearings[j] < 0 else "voice bar") if best >= 0 else "most speakers"
            bar = float(bar_against(i, j))
            note("merge", rule, clusters[lesser], clusters[greater], "closeness %.2f, bar %.2f, pitch %+.2f" % (
                float(voices[i] @ voices[j]), bar, float(best) - float(voices[i] @ voices[j]) + bar))
        # What either was found another voice than, the two together are too, so that a merge
        # that comes first does not undo what a check found (past the most speakers, forced
        # merges start afresh). A short cluster kept apart by its pitch alone passes that on only
        # where its pitch lies outside that of what it joins too: a voice's answer kept from the
        # questions it asks, as it falls below their range, lies within the range of its other
        # answers, and joined with them it is asked again as the whole it makes. So too where the
        # cluster it was kept from joins another: within the range of the two, it is asked again.
        if not too_many:
            for k in range(len(clusters)):
                if k not in (i, j):
                    kept_apart[i, k], (by_pitch[i, k], by_pitch[k, i]) = inherited(k)
                    kept_apart[k, i] = kept_apart[i, k]
        clusters[i] = clusters[i] + clusters[j]
        for values in (clusters, voices, tones, falls, sizes, heard, hearings):
            del values[j]
        sides[i] |= sides[j]
        sides[:, i] |= sides[:, j]
        sides = np.delete(np.delete(sides, j, axis=0), j, axis=1)
        sides[i, i] = False
        score = np.delete(np.delete(score, j, axis=0), j, axis=1)
        kept_apart = np.delete(np.delete(kept_apart, j, axis=0), j, axis=1)
        by_pitch = np.delete(np.delete(by_pitch, j, axis=0), j, axis=1)
        voices[i], tones[i] = windows.voice(clusters[i]), windows.pitch(clusters[i])
        falls[i] = windows.fall(clusters[i])
        heard[i], sizes[i] = windows.speech(clusters[i])
        hearings[i] = windows.hearings(clusters[i])
        score[i, :] = score[:, i] = scores_against(i)
        if too_many:
            kept_apart[i, :] = kept_apart[:, i] = False
            by_pitch[i, :] = by_pitch[:, i] = None
        kept_apart[i, i] = False
    if trace:
        for i in range(1, len(clusters)):
            j = int(np.argmax(score[i, :i]))
            found = reasons.get((id(clusters[j]), id(clusters[i])))
            if found:
                note("split", found[0], clusters[i], clusters[j], found[1])
            else:
                note("split", "played again" if hearings[i] * hearings[j] < 0 else "voice bar", clusters[i],
                     clusters[j], "closeness %.2f below the bar by %.2f" % (
                         float(voices[i] @ voices[j]), -float(score[i, j])))
    # A cluster of a single window (copies aside) is most often a stray inflection of some voice,
    # not a voice of its own: it joins the closest large cluster, by cepstra and pitch, that
    # `two_voices` does not find another voice ("stray"), the next closest where the closest
    # does. One that every large cluster finds another voice (a short answer of a voice heard
    # nowhere else) keeps a label of its own rather than vanish into the turn around it, unless
    # there would be more than `max_speakers`. So is a cluster of a window or two cut from a speech
    # region that another cluster's windows share (the start of a question whose cepstra move
    # with its words, split off inside one turn): it is a stretch of that turn, not a voice.
    # The pieces a sound change cut from a speech region are stretches of that region too: both
    # voices speaking at once where one takes over make a piece of a second that is neither's.
    region = np.cumsum([not f and not c for f, c in zip(follows, changes)]) - 1
    owner = np.zeros(len(vectors), dtype=int)
    for n, members in enumerate(clusters):
        owner[members] = n

    def piece_of_a_turn(n, members):
        return (len(set(region[members].tolist())) == 1 and len(originals(members, copies)) <= MIN_CLUSTER_WINDOWS
                and bool(np.any(owner[region == region[members[0]]] != n)))
    large = [c for n, c in enumerate(clusters)
             if len(originals(c, copies)) >= MIN_CLUSTER_WINDOWS and not piece_of_a_turn(n, c)] or clusters
    strays = [c for c in clusters if not any(c is l for l in large)]
    joined = place_strays(windows, tracts, large, strays, adjoins, max_speakers, note)
    labels = np.zeros(len(vectors), dtype=int)
    for n, members in enumerate(large):
        labels[members] = n
    for members, n in joined:
        labels[members] = n
    return labels


def place_strays(windows, tracts, large, strays, adjoins, max_speakers, note):
    """The strays' places: a list of (stray, index into `large`) for those that join a large
    cluster, while `large` gains the voices the others make (`cluster`). Each stray is judged on
    its own against every large cluster, so that the order they come in decides nothing; past
    `max_speakers`, those of the least speech join their closest voice. A stray whose cepstra
    and pitch miss a voice's bar is told apart from it by one way of its frames sooner
    (STRAY_ONE_WAY), and where one of the two is heard again and the other never, that miss
    alone tells ("played again")."""
    if not strays:
        return []
    centroids = np.array([windows.voice(c) for c in large])
    large_tones = [windows.pitch(c) for c in large]
    large_falls = [windows.fall(c) for c in large]
    large_speech = np.array([windows.speech(c)[1] for c in large])
    large_hearings = [windows.hearings(c) for c in large]
    joined, apart = [], []
    for c in strays:
        inside = enclosing(c, large, adjoins)
        if inside is not None:
            joined.append((c, inside))
            note("merge", "stray: inside", c, large[inside], "")
            continue
        scores = centroids @ windows.voice(c) + pitch_bonus(windows.pitch(c), large_tones, fall=windows.fall(c),
                                                            others_fall=large_falls)
        bars = played_bar(voice_bar(windows.speech(c)[1], large_speech, windows.top), windows.hearings(c),
                          large_hearings, windows.top)
        for n in np.argsort(-scores, kind="stable"):
            found = two_voices(windows, tracts, c, large[n], True, misses_bar=scores[n] < bars[n])
            if not found and scores[n] < bars[n] and windows.hearings(c) * large_hearings[n] < 0:
                # A stretch heard again and a voice heard once: another source each, unless as
                # close as one voice's long turns, here as when the clusters formed.
                found = "played again", "closeness %.2f below the bar by %.2f" % (
                    float(centroids[n] @ windows.voice(c)), float(bars[n] - scores[n]))
            if not found:
                joined.append((c, int(n)))
                note("merge", "stray", c, large[n], "")
                break
            note("apart", "stray: " + found[0], c, large[n], found[1])
        else:
            apart.append((c, int(np.argmax(scores))))
    # Strays were compared with each other by the same rules as any two clusters while the
    # clusters formed: those still apart are apart from each other too.
    groups = [c for c, _ in apart]
    nearest = [n for _, n in apart]
    room = len(groups) if max_speakers is None else max(0, max_speakers - len(large))
    order = sorted(range(len(groups)), key=lambda g: -windows.speech(groups[g])[0])
    for rank, g in enumerate(order):
        if rank < room:
            large.append(groups[g])
            note("split", "stray: a voice", groups[g], large[nearest[g]], "")
        else:
            joined.append((groups[g], nearest[g]))
            note("merge", "most speakers", groups[g], large[nearest[g]], "")
    return joined


def enclosing(stray, large, adjoins):
    """Rule "stray: inside": the cluster of `large` that holds both the phrase before a stray of
    one stretch and the phrase after it, where both adjoin it (`adjoins`: no pause or a phrase
    pause between), or None. A stretch that one voice's speech encloses without a pause is a
    phrase of that voice whose pitch was misread (a hum or a noise under a quiet phrase), not an
    answer of another voice, which comes after a pause."""
    first, last = min(stray), max(stray)
    if first == 0 or last + 1 >= len(adjoins) or not adjoins[first] or not adjoins[last + 1]:
        return None
    for n, members in enumerate(large):
        if first - 1 in members and last + 1 in members:
            return n
    return None


def repeated_phrases(spans, follows, vectors, ceps, voiced):
    """copies[i, j]: window i says again what the earlier window j said (REPEATED, SAME_SOUNDS),
    where the speech regions of both say the same throughout: a short phrase said again and
    again, or a whole passage played again."""
    n = len(spans)
    copies = np.zeros((n, n), dtype=bool)
    frames = {}

    def frames_of(k):
        if k not in frames:
            a, b = spans[k]
            frames[k] = (ceps[a:b][voiced[a:b]] - CENTER) / SCALE
        return frames[k]

    def same_sounds(i, j):
        x, y = frames_of(i), frames_of(j)
        if min(len(x), len(y)) < 5:
            return False
        d = (x * x).sum(axis=1)[:, None] + (y * y).sum(axis=1)[None, :] - 2.0 * x @ y.T
        return np.median(np.concatenate([d.min(axis=1), d.min(axis=0)])) < SAME_SOUNDS

    # The windows of each speech region, in order: a region repeats an earlier one of as many
    # windows when each of its windows repeats the window in the same place of the other.
    firsts = [k for k in range(n) if not follows[k]]
    regions = [range(a, b) for a, b in zip(firsts, firsts[1:] + [n])]
    close = vectors @ vectors.T >= REPEATED
    for r, later in enumerate(regions):
        for earlier in regions[:r]:
            if len(earlier) != len(later) or not all(close[i, j] for i, j in zip(later, earlier)):
                continue
            if all(same_sounds(i, j) for i, j in zip(later, earlier)):
                for i, j in zip(later, earlier):
                    copies[i, j] = True
    return copies


def heard_before(spans, vectors, pitches, ceps, voiced):
    """Rule "heard again": for each window, the earlier window whose speech it hears again (see
    HEARD_AGAIN), followed back to the first hearing, or -1."""
    n = len(spans)
    first = np.full(n, -1)
    if n < 2:
        return first
    tones = np.array([np.median(p) if len(p) >= 10 else np.nan for p in pitches])
    ends = np.array([b for _, b in spans])

    def frames_of(k):
        a, b = spans[k]
        return (ceps[a:b][voiced[a:b]] - CENTER) / SCALE

    for i in range(1, n):
        if np.isnan(tones[i]):
            continue
        close = vectors[:i] @ vectors[i]  # one row at a time: a long recording has many windows
        earlier = np.nonzero((ends[:i] <= spans[i][0]) & (close >= HEARD_AGAIN))[0]
        for j in earlier[np.argsort(-close[earlier])][:HEARD_TRIES]:
            if np.isnan(tones[j]) or abs(tones[i] - tones[j]) > HEARD_PITCH:
                continue
            x, y = frames_of(i), frames_of(j)
            if min(len(x), len(y)) < 5:
                continue
            d = (x * x).sum(axis=1)[:, None] + (y * y).sum(axis=1)[None, :] - 2.0 * x @ y.T
            if np.median(np.concatenate([d.min(axis=1), d.min(axis=0)])) < SAME_SOUNDS:
                first[i] = j if first[j] < 0 else first[j]
                break
    return first


def seconds(frame):
    return "%.2f" % (frame * HOP_S)


def describe(spans, members):
    """The stretches of the capture a cluster of windows covers, for the trace: "1.20-4.35" for
    each stretch of overlapping windows, the first three and how many more."""
    stretches = []
    for m in sorted(members):
        a, b = spans[m]
        if stretches and a <= stretches[-1][1]:
            stretches[-1][1] = max(stretches[-1][1], b)
        else:
            stretches.append([a, b])
    text = " ".join("%s-%s" % (seconds(a), seconds(b)) for a, b in stretches[:3])
    return text + (" +%d more" % (len(stretches) - 3) if len(stretches) > 3 else "")


def diarize(path, max_speakers, trace=None):
    """The speaker turns of the WAV at `path`. `trace`, when given, is called with one line of
    text for each decision: which rule cut, split or merged what."""
    samples, rate = at_analysis_rate(*read_wav(path))
    spectra = Spectra(samples, rate)
    band = audio_band(spectra, rate)
    if trace and band != (LOW_HZ, TOP_HZ):
        trace("band   %.0f-%.0f Hz" % band)
    ceps, energy = mfcc(spectra, rate, band)
    regions, voiced, noisy = speech_regions(energy)
    # The pauses: frames outside the speech regions and at least MIN_GAP_FRAMES from them.
    quiet = np.ones(len(voiced), dtype=bool)
    for a, b in regions:
        quiet[max(0, a - MIN_GAP_FRAMES):b + MIN_GAP_FRAMES] = False
    tones, periodic, fine, steady = pitch_track(samples, rate, quiet, fine=True)
    # Pitch frames are longer than cepstral ones, so there may be a few fewer of them.
    short = len(energy) - len(tones)
    if short > 0:
        tones, fine = np.pad(tones, (0, short)), np.pad(fine, (0, short))
        periodic, steady = np.pad(periodic, (0, short)), np.pad(steady, (0, short))
    whole = set(regions)
    regions = cut_at_voice_changes(regions, tones, periodic & voiced, trace and (
        lambda t, jump: trace("cut    pitch jump     at %s: %.1f semitones" % (seconds(t), jump))))
    regions, sound_cuts = cut_at_sound_changes(regions, whole, spectra, rate, voiced, band, trace and (
        lambda t, gain, divergence: trace("cut    sound change   at %s: formants %.3f, frames %.3f" % (
            seconds(t), gain, divergence))))
    spans = windows(regions)
    if not spans:
        return []
    vectors, sums, counts = [], [], []
    for a, b in spans:
        keep = voiced[a:b]
        frames = ceps[a:b][keep] if keep.sum() >= 5 else ceps[a:b]
        vectors.append(unit((frames.mean(axis=0) - CENTER) / SCALE))
        sums.append(frames.sum(axis=0))
        counts.append(len(frames))
    pitches = []
    for a, b in spans:
        keep = periodic[a:b] & voiced[a:b]
        pitches.append(tones[a:b][keep])
    vectors = np.array(vectors)
    # What is heard again takes the label of its first hearing; the rest is clustered.
    first = heard_before(spans, vectors, pitches, ceps, voiced)
    kept = np.nonzero(first < 0)[0]
    every_span = spans
    if trace:
        for i in np.nonzero(first >= 0)[0]:
            trace("fold   heard again    %s + %s" % (describe(spans, [i]), describe(spans, [first[i]])))
    spans = [spans[k] for k in kept]
    tracts = VocalTracts(spectra, rate, spans, voiced, band)
    follows = follows_before(spans)
    vectors = vectors[kept]
    changes = np.isin([a for a, _ in spans], sound_cuts)
    copies = repeated_phrases(spans, follows, vectors, ceps, voiced)

    def note(event, rule, a, b, detail):
        joiner = " + " if event == "merge" else " / "
        trace("%-6s %-14s %s%s%s%s" % (event, rule, describe(spans, a), joiner, describe(spans, b),
                                       ": " + detail if detail else ""))
    # Whether each window starts a stretch of speech soon after the one before it ends.
    adjoins = [False] + [not follows[k] and spans[k][0] - spans[k - 1][1] < PHRASE_PAUSE for k in range(1, len(spans))]
    kept_labels = cluster(vectors, np.array(sums)[kept], np.array(counts, dtype=float)[kept],
                          [pitches[k] for k in kept], max_speakers, follows, tracts, copies, adjoins,
                          trace and note, VOICE_LONG if band == (LOW_HZ, TOP_HZ) else NARROW_LONG,
                          band[0] > LOW_HZ, np.isin(kept, first), [bool(noisy[a]) for a, _ in spans],
                          wavers_of(spans, fine, steady & voiced) if band != (LOW_HZ, TOP_HZ) else None, changes)
    labels = np.zeros(len(every_span), dtype=int)
    labels[kept] = kept_labels
    labels[first >= 0] = labels[first[first >= 0]]
    spans = every_span

    # Each speech frame takes the label most of its windows voted for.
    votes = np.zeros((len(energy), labels.max() + 1))
    for (a, b), label in zip(spans, labels):
        votes[a:b, label] += 1
    segments = []
    for a, b in regions:
        frame_labels = votes[a:b].argmax(axis=1)
        start = a
        for i in range(a + 1, b + 1):
            if i == b or frame_labels[i - a] != frame_labels[start - a]:
                label = int(frame_labels[start - a])
                if segments and segments[-1][0] == label and segments[-1][2] == start:
                    segments[-1] = (label, segments[-1][1], i)  # one turn cut at a pitch jump
                else:
                    segments.append((label, start, i))
                start = i
    # Labels are numbered in order of first appearance.
    names = {}
    out = []
    for label, a, b in segments:
        name = names.setdefault(label, "SPEAKER_%02d" % len(names))
        start_ms, end_ms = int(round(a * HOP_S * 1000)), int(round(b * HOP_S * 1000))
        if end_ms > start_ms:
            out.append({"anonymous_speaker": name, "start_ms": start_ms, "end_ms": end_ms})
    return out


def main(argv):
    # --trace (for the developers' sweep) prints each decision to standard error.
    if len(argv) < 3 or argv[3:] not in ([], ["--trace"]):
        print("usage: community_diarizer.py REQUEST RESPONSE [--trace]", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        request = json.load(f)
    segments = diarize(request["audio_path"], request.get("max_speakers"),
                       (lambda line: print(line, file=sys.stderr)) if argv[3:] else None)
    with open(argv[2], "w", encoding="utf-8") as f:
        json.dump(segments, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
