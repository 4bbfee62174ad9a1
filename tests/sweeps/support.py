"""What the sweep tests share: the built orvane-sim, the tool, scratch folders, and running the
tool as a user does (Debian's Python, its exit status and what it printed)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(REPO, "tools", "sweep", "sweep.py")
SIM = os.environ.get("ORVANE_SIM", os.path.join(REPO, "build", "sim", "run", "orvane-sim"))
PYTHON = "/usr/bin/python3"

sys.path.insert(0, os.path.join(REPO, "tools", "sweep"))

# Two virtual seconds: the firmware boots and estimates, which is enough for different seeds to
# give different runs, at a few tens of milliseconds each.
SHORT_BASE = """
[base.run]
duration_s = 2.0
"""


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvane_sweeps_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def file(self, name, text):
        p = os.path.join(self.dir, name)
        with open(p, "w", encoding="utf-8") as f:
            f.write(text)
        return p

    def tool(self, *args, sim=SIM, env=None, input=None):
        e = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        e.update(env or {})
        return subprocess.run([PYTHON, TOOL, "--sim", sim, "--quiet"] + list(args), cwd=self.dir,
                              capture_output=True, text=True, env=e, input=input, timeout=600)
