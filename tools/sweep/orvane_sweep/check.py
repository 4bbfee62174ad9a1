"""Every run of a sweep checked by orvane-sim itself (--check) before anything is written or run,
so that what a scenario may hold is decided in one place. A refusal is traced back to the line of
the sweep file that brought the key in: an axis, a [set] entry or the base."""

import concurrent.futures
import os
import re
import subprocess
import tempfile

from .sweepfile import Lines, SweepError

_PLACE = re.compile(r"^(?:orvane-sim: )?(.*?):(\d+):(?:\d+:)? ?(.*)$", re.S)


def default_scenario(sim):
    r = subprocess.run([sim, "--print-default"], capture_output=True, text=True)
    if r.returncode != 0:
        raise SweepError(f"{sim} --print-default failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout


def _check_one(sim, folder, text):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "scenario.toml"), "w", encoding="utf-8") as f:
        f.write(text)
    try:
        r = subprocess.run([sim, "--check", "scenario.toml"], cwd=folder, capture_output=True,
                           text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"orvane-sim could not check it: {e}"
    if r.returncode == 0:
        return None
    return (r.stderr.strip() or r.stdout.strip() or f"exit status {r.returncode}")


def _blame(sweep, run, text, message):
    """The sweep file's line for orvane-sim's message about the expanded scenario."""
    first = message.splitlines()[0] if message else ""
    m = _PLACE.match(first)
    if not m:
        return sweep.base_line, first
    line, reason = int(m.group(2)), m.group(3)
    at = {n: p for p, n in Lines(text).at.items()}
    path = at.get(line)
    if path is None:
        # A table's own line ("no [run] table") or a line the scan does not know: the base.
        return sweep.base_line, reason
    for a in sweep.axes:
        if path[: len(a.path)] == a.path or a.path[: len(path)] == path:
            return a.line, f"axis '{a.key}' = {run.values.get(a.key)!r}: {reason}"
    for keypath, set_line in sweep.sets:
        if path[: len(keypath)] == keypath or keypath[: len(path)] == path:
            return set_line, f"set: {reason}"
    return sweep.base_line, f"the base scenario: {reason}"


def check_runs(sweep, runs, sim, jobs=None):
    """Raises SweepError for the first run (in order) that orvane-sim refuses."""
    jobs = jobs or os.cpu_count() or 1
    with tempfile.TemporaryDirectory(prefix="orvane-sweep-check-") as tmp:
        texts = [r.scenario_text() for r in runs]
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            results = list(pool.map(lambda a: _check_one(sim, os.path.join(tmp, str(a[0])), a[1]),
                                    enumerate(texts)))
    for run, text, message in zip(runs, texts, results):
        if message is None:
            continue
        line, reason = _blame(sweep, run, text, message)
        raise SweepError(f"{sweep.path}:{line}: run {run.folder}: orvane-sim refuses it: {reason}")
