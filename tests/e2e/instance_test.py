#!/usr/bin/python3
"""End-to-end: one running program per user. Launches with one home on one display: a later
launch brings the running window to the front and ends, two at once leave one window, and a
run killed outright does not stop the next."""
import json
import os
import signal
import subprocess
import unittest

import harness as h

APP_DATA = os.path.join("Library", "Application Support", "app.talvenoro.desktop")


def managed(launch):
    """The windows the window manager manages: every window the program shows, minimised or not."""
    out = launch.root_properties("_NET_CLIENT_LIST")
    return [str(int(w.strip(), 16)) for w in out.partition("#")[2].split(",") if w.strip()]


def ended(process):
    """The exit status once the process has ended, or None while it runs."""
    try:
        return process.wait(timeout=h.STUCK)
    except subprocess.TimeoutExpired:
        return None


class InstanceTest(unittest.TestCase):
    def setUp(self):
        self.site = h.open_site()

    def tearDown(self):
        self.site.close()

    def places(self, launch):
        with open(os.path.join(launch.home, APP_DATA, "save-places.json")) as f:
            return json.load(f)

    def test_a_later_launch_brings_the_running_window_forward_and_ends(self):
        launch = self.site.launch = h.Launch({"TALVENORO_E2E_PANEL": "@HOME@/Documents/first.txt"})
        wm = None
        try:
            wm = h.WindowManager(launch, self.site)
            page = self.site.wait_load(0)["page"]
            place = self.site.run(page, "return await window.__TALVENORO__.invoke('save_pick', {name: 'first.txt'});")
            self.assertEqual(list(self.places(launch)), [place["id"]])
            wid = launch.windows("--onlyvisible")[0]
            launch.x("windowminimize", "--sync", wid)
            self.site.wait("the window minimised", lambda: wid not in launch.windows("--onlyvisible"))
            loads = len(self.site.loads())

            # Would it run on, it would pick a place of its own in a window of its own.
            again = launch.start_again({"TALVENORO_E2E_PANEL": "@HOME@/Documents/second.txt"})
            self.assertEqual(ended(again), 0, "the later launch did not end")
            self.site.wait("the window back in front",
                           lambda: wid in launch.windows("--onlyvisible") and launch.active_window() == wid)
            self.assertEqual(managed(launch), [wid])
            self.assertEqual(len(self.site.loads()), loads, "a second page was loaded")
            self.assertIsNone(launch.program.poll(), "the running launch ended")
            saved = self.places(launch)
            self.assertEqual(list(saved), [place["id"]])
            self.assertEqual(saved[place["id"]]["path"], os.path.join(launch.home, "Documents", "first.txt"))
            # The running window still answers its page.
            self.assertEqual(self.site.run(page, "return 1 + 1;"), 2)
        finally:
            if wm:
                wm.close()
            launch.close()

    def test_two_launches_at_the_same_moment_leave_one_window(self):
        launch = self.site.launch = h.Launch()
        wm = None
        try:
            other = launch.start_again()
            wm = h.WindowManager(launch, self.site)
            runs = [launch.program, other]
            # One of the two ends at once, with status 0; the other shows the window.
            self.site.wait("one launch ended", lambda: any(p.poll() is not None for p in runs))
            gone = [p for p in runs if p.poll() is not None]
            self.assertEqual(len(gone), 1, "both launches ended")
            self.assertEqual(gone[0].returncode, 0)
            page = self.site.wait_load(0)["page"]
            self.assertEqual(self.site.run(page, "return 'here';"), "here")
            self.assertEqual(len(managed(launch)), 1)
            self.assertEqual(len(self.site.loads()), 1)
        finally:
            if wm:
                wm.close()
            launch.close()

    def test_a_run_killed_outright_does_not_stop_the_next(self):
        launch = self.site.launch = h.Launch()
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
    h.run_suite(h.suite_args()[1])
