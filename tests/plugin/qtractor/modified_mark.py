#!/usr/bin/env python3
"""Qtractor's "modified" mark with the plug-in, at run time.

Opens a saved session whose plug-in state differs from the defaults: the session must
not come up marked modified (the state load is the host's own; a values rescan from
inside it made Qtractor, whose cached values are still the defaults then, mark the
project). Then opens the plug-in's editor and flips a switch with the transport
stopped: the session must be marked modified (Qtractor serves parameter flushes only
while it processes, so the plug-in's clap.state mark_dirty is what tells it).

  modified_mark.py QTRACTOR CLAP SEQ_STUB WORK_DIR

Runs Xvfb, a JACK server on the dummy driver and Qtractor, with the ALSA sequencer
stand-in SEQ_STUB preloaded where the machine has none. Exit 77: skipped.
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib
from xml.sax.saxutils import escape

QTRACTOR, CLAP, SEQ_STUB, WORK = sys.argv[1:5]
SKIP = 77

# A setting far from the defaults, as the state text and as Qtractor's own parameter list.
NAMES = ["Input jack", "Volume", "Treble", "Middle", "Bass", "EQ 60 Hz", "EQ 150 Hz", "EQ 320 Hz",
         "EQ 640 Hz", "EQ 1250 Hz", "Pot taper (volume, tone)", "Power amp (MA board, clipping at 42 V)",
         "Instrument level (mV peak)", "Speaker (15\" DK290, Vantor-size vented box)", "Output level (dB)",
         "Input reference"]
VALUES = [0, 7, 6, 5, 4, 1, -1, 0, 2, 0, 0, 1, 250, 1, -3, 0]
# The editor at its default width of 1200 pixels: the SPEAKER switch.
SPEAKER_SWITCH = (184, 236)
# Qtractor's track header: the plug-in list of the first track, relative to the main window.
FIRST_PLUGIN = (180, 178)

CONF = """[Default]
AutoMonitor=false
AutoDeactivate=false
SessionBackup=false
[Options]
Audio\\MasterAutoConnect=false
Audio\\SelfConnected=false
Display\\ConfirmRemove=false
Display\\ConfirmArchive=false
Midi\\ControlBus=false
[AutoSave]
Enabled=false
[Plugins]
AudioOutputBus=false
"""


def session_xml(name):
    text = "".join(f"{k}={v}\n" for k, v in enumerate(VALUES)) + "999=0.25\n"
    # Qt's qCompress: the length (32-bit big-endian), then a zlib stream.
    state = base64.b64encode(struct.pack(">I", len(text)) + zlib.compress(text.encode())).decode()
    params = "\n".join(f'      <param index="{k}" name="{escape(n, {chr(34): "&quot;"})}">{v}</param>'
                       for k, (n, v) in enumerate(zip(NAMES, VALUES)))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="{name}">
 <properties>
  <directory>{escape(WORK)}</directory>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <monitor>0</monitor>
    <channels>2</channels>
    <auto-connect>0</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track name="Bass" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>0</mute><solo>0</solo><record>0</record><monitor>0</monitor><gain>1</gain><panning>0</panning>
   </state>
   <controllers/>
   <clips/>
   <plugins>
    <plugin type="CLAP">
     <filename>{escape(CLAP)}</filename>
     <index>0</index>
     <label>com.ferrowick.corvane-k70-ii</label>
     <activated>1</activated>
     <configs>
      <config key="state">{state}</config>
     </configs>
     <params>
{params}
     </params>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
"""


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20).stdout


def titles(env):
    ids = xdotool(env, "search", "--onlyvisible", "--name", ".").split()
    return {i: xdotool(env, "getwindowname", i).strip() for i in ids}


def wait_for(what, pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = pred()
        if got:
            return got
        time.sleep(0.25)
    return None


def main():
    for tool in (QTRACTOR, "jackd", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            print(f"skipped: no {tool}")
            return SKIP
    shutil.rmtree(WORK, ignore_errors=True)
    home = os.path.join(WORK, "home")
    os.makedirs(os.path.join(home, ".config", "rncbc.org"))
    with open(os.path.join(home, ".config", "rncbc.org", "Qtractor.conf"), "w") as f:
        f.write(CONF)
    session = os.path.join(WORK, "k70.qtr")
    with open(session, "w") as f:
        f.write(session_xml("k70"))

    procs = []
    r = -1
    try:
        # A private X server on a free display, and a private JACK server.
        r, w = os.pipe()
        procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten",
                                       "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL))
        os.close(w)
        # The number comes with a line feed, possibly in pieces; the pipe stays open
        # until the end (Xvfb ends itself when it cannot write to it).
        number = b""
        while not number.endswith(b"\n"):
            piece = os.read(r, 16)
            if not piece:
                break
            number += piece
        display = number.decode().strip()
        if not display:
            print("skipped: Xvfb did not start")
            return SKIP
        jack = f"k70test{os.getpid()}"
        env = dict(os.environ, DISPLAY=":" + display, HOME=home, JACK_DEFAULT_SERVER=jack,
                   XDG_RUNTIME_DIR=WORK, JACK_NO_AUDIO_RESERVATION="1")
        # The number comes once the server listens; a client is let in once it has
        # finished starting up.
        def connects():
            return subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True,
                                  timeout=20).returncode == 0
        if not wait_for("the X server", connects, 30):
            print("skipped: Xvfb did not accept a connection")
            return SKIP
        procs.append(subprocess.Popen(["jackd", "-r", "-n", jack, "-d", "dummy", "-r", "48000", "-p", "256"],
                                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(2)
        if procs[-1].poll() is not None:
            print("skipped: the JACK server did not start")
            return SKIP
        qenv = dict(env)
        if not os.path.exists("/dev/snd/seq"):
            qenv["LD_PRELOAD"] = SEQ_STUB
        log = open(os.path.join(WORK, "qtractor.log"), "w")

        def main_window():
            for i, t in titles(env).items():
                if "k70.qtr" in t and t.endswith("Qtractor"):
                    return i, t
            return None

        # Qtractor once more if it gave up at start (on a loaded machine it has been
        # seen to miss the display once); its log keeps both attempts.
        found = None
        for attempt in range(2):
            procs.append(subprocess.Popen([QTRACTOR, session], env=qenv, stdout=log, stderr=log))
            qtractor = procs[-1]
            found = wait_for("the session",
                             lambda: main_window() or (qtractor.poll() is not None and "gone"), 90)
            if found != "gone":
                break
            print("Qtractor ended at start, status", qtractor.returncode)
            found = None
        if not found:
            print("FAIL: Qtractor did not open the session:", titles(env))
            return 1
        # Give the load time to settle (the plug-in is created and its state applied
        # with the session); the mark, if set, shows in the title.
        time.sleep(4)
        win, title = main_window()
        print("after loading:", title)
        if "[modified]" in title:
            print("FAIL: opening the saved session marked it modified")
            return 1

        geo = dict(line.split("=") for line in xdotool(env, "getwindowgeometry", "--shell", win).split())
        x, y = int(geo["X"]) + FIRST_PLUGIN[0], int(geo["Y"]) + FIRST_PLUGIN[1]
        xdotool(env, "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")

        def editor():
            for i, t in titles(env).items():
                if t.startswith("Corvane K70-II Bass Amp"):
                    return i
            return None

        ed = wait_for("the editor", editor, 30)
        if not ed:
            print("FAIL: the plug-in's editor did not open:", titles(env))
            return 1
        time.sleep(2)   # the editor's first frames
        geo = dict(line.split("=") for line in xdotool(env, "getwindowgeometry", "--shell", ed).split())
        x, y = int(geo["X"]) + SPEAKER_SWITCH[0], int(geo["Y"]) + SPEAKER_SWITCH[1]
        xdotool(env, "mousemove", str(x), str(y), "click", "1")
        marked = wait_for("the mark", lambda: "[modified]" in main_window()[1], 15)
        print("after the editor's change:", main_window()[1])
        if not marked:
            print("FAIL: a change in the editor, transport stopped, left the session unmarked")
            return 1
        return 0
    finally:
        if r >= 0:
            os.close(r)
        # Qtractor at once (a modified session would ask to be saved); the servers
        # politely, so that they remove their sockets and locks.
        for p in reversed(procs):
            if p.args[0] == QTRACTOR:
                p.kill()
            else:
                p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


if __name__ == "__main__":
    sys.exit(main())
