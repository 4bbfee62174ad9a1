#!/usr/bin/python3
"""orvane-sim, except on the runs named in ORVANE_TEST_MISBEHAVE ("SEED:WHAT,..."), told apart by
the seed of the scenario it is asked to fly:

  kill-worker-once  kill the process that started it (a Dask worker) the first time, fly after
  kill-worker       kill the process that started it every time
  segv              die of a segmentation fault
  hang              never finish
  interrupt-sweep   interrupt the process that started it (the sweep itself, run one by one)
"""
import os
import re
import signal
import sys
import time

real = os.environ["ORVANE_SIM"]
plan = dict(i.split(":") for i in os.environ.get("ORVANE_TEST_MISBEHAVE", "").split(",") if i)
what = None
if "--check" not in sys.argv and os.path.exists("scenario.toml"):
    with open("scenario.toml", encoding="utf-8") as f:
        m = re.search(r"^seed = (\d+)$", f.read(), re.M)
    what = plan.get(m.group(1)) if m else None

if what == "kill-worker-once":
    mark = os.path.join(os.environ["ORVANE_TEST_MARKS"], f"killed-{m.group(1)}")
    if not os.path.exists(mark):
        open(mark, "w").close()
        what = "kill-worker"
if what == "kill-worker":
    os.kill(os.getppid(), signal.SIGKILL)
    time.sleep(60)  # ends sooner: the worker's death takes this process with it
elif what == "segv":
    os.kill(os.getpid(), signal.SIGSEGV)
elif what == "hang":
    time.sleep(600)
elif what == "interrupt-sweep":
    os.kill(os.getppid(), signal.SIGINT)
    time.sleep(600)
os.execv(real, [real] + sys.argv[1:])
