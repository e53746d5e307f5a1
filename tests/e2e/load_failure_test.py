#!/usr/bin/python3
"""End-to-end: the remote app cannot be reached at start; the window says so readably, and
View > Reload (Ctrl+R) loads the real page once the site listens."""
import os
import subprocess
import time
import unittest

import harness as h


def luminance(p):
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]


class LoadFailureTest(unittest.TestCase):
    def test_a_failed_first_load_is_readable_and_reload_tries_again(self):
        launch = h.Launch()  # nothing listens on the remote origin's port yet
        site = None
        try:
            shot = os.path.join(h.ARGS.out, "load-failure.png")
            ppm = os.path.join(launch.root, "shot.ppm")

            def light_text():
                launch.screenshot(shot)
                subprocess.run(["convert", shot, ppm], check=True, timeout=h.STUCK)
                width, height, rgb = h.read_ppm(ppm)
                px = lambda x, y: tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3])
                cx, cy = width // 2, height // 2
                light = [px(x, y) for y in range(cy - 80, cy + 80) for x in range(cx - 300, cx + 300)
                         if luminance(px(x, y)) > 150]
                dark = all(px(cx + dx, cy + dy) == h.BACKGROUND
                           for dx, dy in ((-400, -250), (400, 250), (-400, 250), (0, 300)))
                return light if len(light) > 200 and dark else None

            deadline = time.monotonic() + h.STUCK
            light = None
            while light is None and time.monotonic() < deadline:
                light = light_text()
            self.assertTrue(light, "no light text on the dark background; see " + shot + "\n" + launch.program_log())
            # Contrast of the brightest text against the background, as WCAG reckons it.
            def rel(p):
                c = [v / 255 for v in p]
                c = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in c]
                return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
            ratio = (rel(max(light, key=luminance)) + 0.05) / (rel(h.BACKGROUND) + 0.05)
            self.assertGreater(ratio, 7.0)

            site = h.open_site()
            site.launch = launch
            launch.keys("ctrl+r")
            loaded = site.wait_load(0, site.main)
            self.assertTrue(loaded["page"])
        finally:
            launch.close()
            if site:
                site.close()


if __name__ == "__main__":
    h.run_suite(h.suite_args()[1])
