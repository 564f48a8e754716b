#!/usr/bin/env python3
"""Beat accuracy of the offline analyser beside aubiotrack, on fixtures made here with known
beats: steady click tracks at 90/120/128/174 BPM, a music-like loop (kick, snare, hats, bass,
pad) and a click under a bed of tones and noise. Prints, per fixture, the F-measure of beats
within +-70 ms of the truth for both, and for ours the offset of the grid from the beat over
the last tenth of the track (drift). Figures only: nothing here passes or fails.

  python3 bench/analyzer_accuracy.py [BUILD_DIR] [SECONDS]
"""
import json
import os
import shutil
import subprocess
import sys

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SECONDS = int(sys.argv[2]) if len(sys.argv) > 2 else 300
TOOL = os.path.join(BUILD, "quillbeat-analyze")
WORK = os.path.join(BUILD, "bench-analyzer", "accuracy")
TOLERANCE = 0.070
RATE = 44100


def click(bpm, first):
    """A 1 kHz click of 30 ms on every beat, every fourth louder."""
    p = 60.0 / bpm
    x = f"mod(t-{first}\\,{p})"
    accent = f"(0.55+0.4*eq(mod(floor((t-{first})/{p})\\,4)\\,0))"
    return f"gte(t\\,{first})*{accent}*sin(2*PI*1000*t)*exp(-120*{x})*lt({x}\\,0.03)"


def music_loop(bpm, first):
    """Kick on the beats, snare on 2 and 4, closed hats on the eighths, a bass note on the
    off-beats and a steady pad: the shape of a dance loop."""
    p = 60.0 / bpm
    b = f"mod(t-{first}\\,{p})"  # time since the beat
    e = f"mod(t-{first}\\,{p / 2})"  # time since the eighth
    beat_no = f"mod(floor((t-{first})/{p})\\,4)"
    kick = f"0.9*sin(2*PI*(50*{b}+2.2*(1-exp(-{b}/0.022))))*exp(-{b}/0.11)"
    snare = f"0.45*eq(mod({beat_no}\\,2)\\,1)*(2*random(0)-1)*exp(-{b}/0.06)"
    hats = f"0.12*(2*random(1)-1)*exp(-{e}/0.015)"
    bass = f"0.35*gte({b}\\,{p / 2})*sin(2*PI*55*t)*exp(-({b}-{p / 2})/0.15)"
    pad = "0.08*(sin(2*PI*220*t)+sin(2*PI*277.2*t)+sin(2*PI*329.6*t))"
    return f"gte(t\\,{first})*({kick}+{snare}+{hats}+{bass})+{pad}"


def click_in_bed(bpm, first):
    """The click under a bed of sustained tones with a slow swell and noise."""
    tones = "0.25*(sin(2*PI*330*t)+0.7*sin(2*PI*495*t)+0.5*sin(2*PI*1210*t))*(0.75+0.25*sin(2*PI*0.13*t))"
    noise = "0.22*(2*random(0)-1)"
    return f"0.8*({click(bpm, first)})+{tones}+{noise}"


FIXTURES = [
    ("click 90 BPM", 90, 0.137, click),
    ("click 120 BPM", 120, 0.137, click),
    ("click 128 BPM", 128, 0.137, click),
    ("click 174 BPM", 174, 0.137, click),
    ("music-like loop 124 BPM", 124, 0.212, music_loop),
    ("click under tones and noise 120 BPM", 120, 0.173, click_in_bed),
]


def make(name, expr):
    path = os.path.join(WORK, name + ".wav")
    if not os.path.exists(path):
        subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             f"aevalsrc='{expr}':s={RATE}:d={SECONDS}", "-c:a", "pcm_s16le", "-ac", "1", path + ".part.wav"],
            check=True)
        os.rename(path + ".part.wav", path)
    return path


def f_measure(estimated, truth):
    matched = 0
    j = 0
    used = [False] * len(truth)
    for t in estimated:
        while j < len(truth) and truth[j] < t - TOLERANCE:
            j += 1
        k = j
        while k < len(truth) and truth[k] <= t + TOLERANCE:
            if not used[k]:
                used[k] = True
                matched += 1
                break
            k += 1
    if not estimated or not truth or not matched:
        return 0.0
    precision = matched / len(estimated)
    recall = matched / len(truth)
    return 2 * precision * recall / (precision + recall)


def late_offset(estimated, truth, step):
    """Median and largest offset (ms) of our grid from the nearest true beat in the last tenth."""
    offsets = []
    j = 0
    for t in estimated:
        if t < 0.9 * SECONDS:
            continue
        while j + 1 < len(truth) and abs(truth[j + 1] - t) <= abs(truth[j] - t):
            j += 1
        offsets.append((t - truth[j]) * 1000)
    if not offsets:
        return None
    offsets.sort()
    return offsets[len(offsets) // 2], max(offsets, key=abs)


def main():
    if not os.access(TOOL, os.X_OK):
        sys.exit(f"missing {TOOL}: build first")
    os.makedirs(WORK, exist_ok=True)
    aubio = shutil.which("aubiotrack")
    print(f"fixtures: {SECONDS} s, {RATE} Hz mono WAV, beats known; F-measure within +-{TOLERANCE * 1000:.0f} ms")
    print(f"{'fixture':38} {'ours':>6} {'aubio':>6}   {'our step':>9}  {'true':>7}  late offset median / worst")
    for name, bpm, first, kind in FIXTURES:
        path = make(name.replace(" ", "-"), kind(bpm, first))
        step = 60.0 / bpm
        truth = []
        t = first
        while t < SECONDS - 1e-9:
            truth.append(t)
            t = first + len(truth) * step
        ours = json.loads(subprocess.run([TOOL, path], check=True, capture_output=True).stdout)
        kicks = ours.get("kicks", [])
        theirs = None
        if aubio:
            out = subprocess.run([aubio, "-i", path], check=True, capture_output=True, text=True).stdout
            theirs = [float(v) for v in out.split()]
        late = late_offset(kicks, truth, step)
        late_text = f"{late[0]:+7.1f} / {late[1]:+7.1f} ms" if late else "-"
        print(f"{name:38} {f_measure(kicks, truth):6.3f} "
              f"{(f'{f_measure(theirs, truth):6.3f}' if theirs is not None else '   n/a')}   "
              f"{ours.get('gridStep', 0):9.5f}  {step:7.5f}  {late_text}")


if __name__ == "__main__":
    main()
