#!/usr/bin/env python3
"""Writes the two built-in alarm sounds of the program (16-bit mono PCM WAV, 16000 Hz).

alarm_level1.wav: a two-tone chime (880 Hz then 660 Hz), for first-level limit alarms.
alarm_level2.wav: three short 1320 Hz beeps, for second-level limit alarms and offline channels.
Each file is one period of the sound; the player loops it. Run from any folder:
    python3 resources/sounds/make_alarm_sounds.py
"""
import math
import os
import struct
import wave

RATE = 16000
AMPLITUDE = 12000


def tone(frequency, seconds):
    count = int(RATE * seconds)
    fade = int(RATE * 0.01)  # 10 ms ramps avoid clicks
    samples = []
    for i in range(count):
        gain = min(1.0, i / fade, (count - 1 - i) / fade)
        samples.append(int(AMPLITUDE * gain * math.sin(2 * math.pi * frequency * i / RATE)))
    return samples


def silence(seconds):
    return [0] * int(RATE * seconds)


def write(name, samples):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack("<%dh" % len(samples), *samples))


write("alarm_level1.wav", tone(880, 0.35) + tone(660, 0.35) + silence(0.3))
write("alarm_level2.wav", (tone(1320, 0.12) + silence(0.06)) * 3 + silence(0.2))
