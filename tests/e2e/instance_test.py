#!/usr/bin/python3
"""End-to-end: one running program per user. Launches with one home on one display: a later
launch brings the running window to the front and ends, two at once leave one window, and a
run killed outright does not stop the next. Uses window_test.py's site and launch."""
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402
from window_test import Launch, Site  # noqa: E402

APP_DATA = os.path.join("Library", "Application Support", "app.talvenoro.desktop")


class Display:
    """The launch's display with a window manager on it (bare Xvfb has none to minimise)."""

    def __init__(self, launch, site):
        self.launch, self.site = launch, site
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env={"DISPLAY": launch.display, "PATH": "/usr/bin:/bin", "HOME": launch.home})
        site.wait("the window manager", lambda: "_NET_SUPPORTED" in subprocess.run(
            ["xprop", "-display", launch.display, "-root"], capture_output=True, text=True).stdout)

    def close(self):
        self.wm.terminate()
        self.wm.wait()

    def windows(self, *flags):
        """The program's windows (by title), with xdotool search's flags."""
        done = subprocess.run(["xdotool", "search", *flags, "--name", "^Talvenoro$"],
                              env={"DISPLAY": self.launch.display, "PATH": "/usr/bin:/bin"},
                              capture_output=True, text=True, timeout=window_test.STUCK)
        return done.stdout.split()

    def managed(self):
        """The windows the window manager manages: every window the program shows, minimised or not."""
        out = subprocess.run(["xprop", "-display", self.launch.display, "-root", "_NET_CLIENT_LIST"],
                             capture_output=True, text=True, timeout=window_test.STUCK).stdout
        return [str(int(w.strip(), 16)) for w in out.partition("#")[2].split(",") if w.strip()]

    def active(self):
        done = subprocess.run(["xdotool", "getactivewindow"], env={"DISPLAY": self.launch.display, "PATH": "/usr/bin:/bin"},
                              capture_output=True, text=True, timeout=window_test.STUCK)
        return done.stdout.strip()


def ended(process):
    """The exit status once the process has ended, or None while it runs."""
    try:
        return process.wait(timeout=window_test.STUCK)
    except subprocess.TimeoutExpired:
        return None


class InstanceTest(unittest.TestCase):
    def setUp(self):
        self.site = Site(window_test.ARGS.port, window_test.ARGS.port + 1)

    def tearDown(self):
        self.site.close()

    def places(self, launch):
        with open(os.path.join(launch.home, APP_DATA, "save-places.json")) as f:
            return json.load(f)

    def test_a_later_launch_brings_the_running_window_forward_and_ends(self):
        launch = self.site.launch = Launch({"TALVENORO_E2E_PANEL": "@HOME@/Documents/first.txt"})
        display = None
        try:
            display = Display(launch, self.site)
            page = self.site.wait_load(0)["page"]
            place = self.site.run(page, "return await window.__TALVENORO__.invoke('save_pick', {name: 'first.txt'});")
            self.assertEqual(list(self.places(launch)), [place["id"]])
            wid = display.windows("--onlyvisible")[0]
            subprocess.run(["xdotool", "windowminimize", "--sync", wid], env={"DISPLAY": launch.display}, check=True,
                           timeout=window_test.STUCK)
            self.site.wait("the window minimised", lambda: wid not in display.windows("--onlyvisible"))
            loads = len(self.site.loads())

            # Would it run on, it would pick a place of its own in a window of its own.
            again = launch.start_again({"TALVENORO_E2E_PANEL": "@HOME@/Documents/second.txt"})
            self.assertEqual(ended(again), 0, "the later launch did not end")
            self.site.wait("the window back in front",
                           lambda: wid in display.windows("--onlyvisible") and display.active() == wid)
            self.assertEqual(display.managed(), [wid])
            self.assertEqual(len(self.site.loads()), loads, "a second page was loaded")
            self.assertIsNone(launch.program.poll(), "the running launch ended")
            saved = self.places(launch)
            self.assertEqual(list(saved), [place["id"]])
            self.assertEqual(saved[place["id"]]["path"], os.path.join(launch.home, "Documents", "first.txt"))
            # The running window still answers its page.
            self.assertEqual(self.site.run(page, "return 1 + 1;"), 2)
        finally:
            if display:
                display.close()
            launch.close()

    def test_two_launches_at_the_same_moment_leave_one_window(self):
        launch = self.site.launch = Launch()
        display = None
        try:
            other = launch.start_again()
            display = Display(launch, self.site)
            runs = [launch.program, other]
            # One of the two ends at once, with status 0; the other shows the window.
            self.site.wait("one launch ended", lambda: any(p.poll() is not None for p in runs))
            gone = [p for p in runs if p.poll() is not None]
            self.assertEqual(len(gone), 1, "both launches ended")
            self.assertEqual(gone[0].returncode, 0)
            page = self.site.wait_load(0)["page"]
            self.assertEqual(self.site.run(page, "return 'here';"), "here")
            self.assertEqual(len(display.managed()), 1)
            self.assertEqual(len(self.site.loads()), 1)
        finally:
            if display:
                display.close()
            launch.close()

    def test_a_run_killed_outright_does_not_stop_the_next(self):
        launch = self.site.launch = Launch()
        try:
            self.site.wait_load(0)
            launch.program.send_signal(signal.SIGKILL)
            launch.program.wait()
            # Its lock file and pipe are still there; the next launch is the first again.
            self.assertTrue(os.path.exists(os.path.join(launch.home, APP_DATA, "instance.lock")))
            loads = len(self.site.loads())
            next_run = launch.start_again()
            page = self.site.wait_load(loads)["page"]
            self.assertEqual(self.site.run(page, "return 'again';"), "again")
            self.assertIsNone(next_run.poll())
        finally:
            launch.close()


if __name__ == "__main__":
    window_test.run_suite(window_test.suite_args()[1])
