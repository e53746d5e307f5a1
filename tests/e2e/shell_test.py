#!/usr/bin/python3
"""End-to-end checks of downloads and full screen in the real window: a download cut off
before any response, downloads of one name at once, nameless data addresses, and the menu's
keys in full screen."""
import base64
import json
import os
import socket
import time
import urllib.parse

import harness as h

PARALLEL = 3


def hang_up(handler):
    """Closes the connection without a response, as a server that drops it."""
    handler.close_connection = True
    handler.connection.shutdown(socket.SHUT_RDWR)
    return None


def slow_file(handler):
    """The same name for every request, a body of its own, after a while (so they overlap)."""
    n = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query).get("n", ["0"])[0]
    time.sleep(1.0)
    return 200, ("copy %s\n" % n).encode() * 1000, [("Content-Type", "application/octet-stream"),
                                                    ("Content-Disposition", 'attachment; filename="same.bin"')]


class ShellTest(h.LaunchedTest):
    window_manager = True  # without one nothing honours full screen

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site.routes["/drop"] = hang_up
        cls.site.routes["/same"] = slow_file
        cls.downloads = os.path.join(cls.launch.home, "Downloads")

    def click_download(self, href, name):
        self.site.run(self.page, """
            var a = document.createElement('a');
            a.href = %s;
            a.download = %s;
            document.body.appendChild(a); a.click(); a.remove();""" % (json.dumps(href), json.dumps(name)))

    def toasts(self):
        with self.site.changed:
            return [e["value"] for e in self.site.events if e["hook"] == "toast"]

    def read(self, name):
        with open(os.path.join(self.downloads, name), "rb") as f:
            return f.read()

    def test_a_download_cut_off_before_any_response_says_so(self):
        before = len(self.toasts())
        self.click_download("/drop", "dropped.bin")
        self.site.wait("the notice", lambda: self.toasts()[before:])
        self.assertEqual(self.toasts()[before:], ["The download did not finish"])

    def test_downloads_of_one_name_at_once_each_keep_their_file(self):
        before = len(self.toasts())
        self.site.run(self.page, """
            for (var n = 1; n <= %d; n++) {
              var f = document.createElement('iframe');
              f.src = '/same?n=' + n;
              document.body.appendChild(f);
            }""" % PARALLEL)
        self.site.wait("a notice per download", lambda: len(self.toasts()[before:]) >= PARALLEL)
        names = ["same.bin"] + ["same (%d).bin" % i for i in range(1, PARALLEL)]
        self.assertEqual(sorted(self.toasts()[before:]), sorted("Saved to Downloads: " + n for n in names))
        bodies = sorted(self.read(n) for n in names)
        self.assertEqual(bodies, sorted(("copy %d\n" % n).encode() * 1000 for n in range(1, PARALLEL + 1)))

    def test_nameless_data_addresses_get_the_default_name(self):
        png = base64.b64encode(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4).decode()
        cases = [
            ("data:,hello", b"hello"),
            ("data:image/png;base64," + png, base64.b64decode(png)),
            ("data:text/plain;base64," + base64.b64encode(b"long " * 2000).decode(), b"long " * 2000),
        ]
        for href, body in cases:
            before = len(self.toasts())
            existing = set(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else set()
            self.click_download(href, "")
            self.site.wait("the notice for " + href[:30], lambda: self.toasts()[before:])
            (notice,) = self.toasts()[before:]
            self.assertTrue(notice.startswith("Saved to Downloads: Talvenoro export"), notice)
            name = notice[len("Saved to Downloads: "):]
            self.assertNotIn(name, existing)
            self.assertEqual(self.read(name), body)

    def window_size(self):
        return self.launch.geometry()[2:]

    def test_full_screen_keeps_the_menu_keys_and_has_a_way_out(self):
        normal = self.window_size()
        # From the menu: F10 opens the first one; View is the fourth, Toggle Full Screen its last item.
        self.launch.keys("F10", "Right", "Right", "Right", "Up", "Return")
        self.site.wait("full screen", lambda: self.window_size() == (1920, 1080))
        # The menu is hidden with the header bar; its keys still reach the page.
        before = len([e for e in self.site.events if e["hook"] == "menu"])
        self.launch.keys("ctrl+comma")
        self.site.wait("the menu key in full screen",
                       lambda: [e for e in self.site.events if e["hook"] == "menu"][before:])
        self.assertEqual([e["value"] for e in self.site.events if e["hook"] == "menu"][before:], ["settings"])
        self.launch.keys("Escape")
        self.site.wait("the window back", lambda: self.window_size() == normal)
        # F11 goes both ways.
        self.launch.keys("F11")
        self.site.wait("full screen again", lambda: self.window_size() == (1920, 1080))
        self.launch.keys("F11")
        self.site.wait("the window back again", lambda: self.window_size() == normal)


if __name__ == "__main__":
    h.run_suite(h.suite_args()[1])
