"""The comparison report as a reader opens it: headless Chromium loads the one file offline, every
chart draws from the sweep's data and no script reports an error."""

import os
import re
import shutil
import subprocess
import unittest

from support import SHORT_BASE, SIM, Scratch

import sweep_run
from orvane_sweep import report


def browser():
    for b in ("/usr/bin/chromium-headless-shell", "/usr/bin/chromium"):
        if os.path.exists(b):
            return b
    return None


SWEEP = """
[sweep]
name = "yaw and seed"
overlay = ["*yaw*", "no_such_column*"]
""" + SHORT_BASE + """
[base.initial]
yaw_deg = 0.0

[[axis]]
key = "initial.yaw_deg"
values = [0.0, 45.0, 90.0]

[[axis]]
key = "run.seed"
values = [1, 2]
"""


class Report(Scratch):
    def test_it_opens_offline_in_headless_chromium_with_every_chart_drawn(self):
        chrome = browser()
        if chrome is None:
            self.skipTest("no headless Chromium (scripts/deps.sh --test installs it)")
        if not report.available():
            self.skipTest(f"no chart library in this checkout ({report.UPLOT_DIR})")
        if not sweep_run.writes_summary(SIM):
            self.skipTest("this orvane-sim writes no JSON summary (--summary)")
        r = self.tool(self.file("s.toml", SWEEP), "--serial", "--out", "o")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no log column matches overlay 'no_such_column*'", r.stderr)
        page = os.path.join(self.dir, "o", "report.html")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        self.assertNotRegex(text, r"<script[^>]+src=|<link[^>]+href=")  # nothing fetched

        dom = subprocess.run(
            [chrome, "--headless", "--no-sandbox", "--disable-gpu", "--disable-extensions",
             "--proxy-server=127.0.0.1:9", f"--user-data-dir={os.path.join(self.dir, 'profile')}",
             "--virtual-time-budget=10000", "--dump-dom", "file://" + page],
            capture_output=True, text=True, timeout=120)
        self.assertEqual(dom.returncode, 0, dom.stderr[-2000:])
        html = dom.stdout
        self.assertIsNone(re.search(r'data-errors="[^"]*"', html), re.search(r'data-errors="[^"]*"', html))
        charts = re.findall(r'class="chart" id="([\w-]+)" data-rows="(\d+)" data-series="(\d+)"', html)
        drawn = re.search(r'data-charts="(\d+)"', html)
        self.assertIsNotNone(drawn, html[:3000])
        self.assertEqual(int(drawn.group(1)), len(charts))
        overlays = [c for c in charts if c[0].startswith("overlay-")]
        figures = [c for c in charts if c[0].startswith("fig-")]
        # yaw_deg and est_yaw_deg (the pattern's names from the log's own header), six runs each,
        # 201 rows from 0 to 2 s every 10 ms.
        # One chart for each column the pattern picks from the log's own header, six runs each,
        # 201 rows from 0 to 2 s every 10 ms.
        with open(os.path.join(self.dir, "o", "runs", "0000-yaw_deg=0_seed=1", "flight.csv")) as f:
            header = f.readline().strip().split(",")
        self.assertEqual(len(overlays), len([c for c in header[1:] if "yaw" in c]), charts)
        self.assertTrue(all(c[1:] == ("201", "6") for c in overlays), overlays)
        # Each figure of merit against each of the two axes, one point per run.
        self.assertGreater(len(figures), 0)
        self.assertEqual(len(figures) % 2, 0)
        self.assertTrue(all(c[1:] == ("6", "1") for c in figures), figures)
        self.assertGreaterEqual(html.count("<canvas"), len(charts))
        # The pass/fail grid: three yaw columns by two seed rows, each cell linking its run's report.
        grid = re.search(r'<table id="grid">(.*?)</table>', html).group(1)
        self.assertEqual(grid.count("<tr>"), 1 + 2)
        cells = re.findall(r'<td class="passed"><a href="(runs/[^"]+/flight.html)">', grid)
        self.assertEqual(len(set(cells)), 6)
        for link in set(re.findall(r'<a href="(runs/[^"]+)"', html)) | set(cells):
            self.assertTrue(os.path.exists(os.path.join(self.dir, "o", link)), link)


if __name__ == "__main__":
    unittest.main()
