"""One run of a sweep: orvane-sim on a run folder's scenario.toml, its outcome in result.json.

This module stands alone (standard library only) so that any engine can run it: a Dask worker
(which may receive it by upload from the client), GNU parallel or a Slurm array task running
`python3 sweep_run.py --sim PATH RUN_FOLDER`.

A run folder is complete when its result.json is there: it is written last, by rename, after the
run's files are in place, and it names the scenario text and the build it belongs to, so a re-run
of the sweep keeps it only for the same scenario and the same orvane-sim. Each attempt flies in a
fresh folder of its own inside the run folder, so a run orphaned by a dead worker cannot mix its
files with the retry's.
"""

import argparse
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import uuid

RESULT = "result.json"
SCENARIO = "scenario.toml"
SUMMARY = "summary.json"
# Outcomes that say nothing about the flight, so that a re-run tries again.
RETRY_STATUSES = {"worker lost", "task error", "could not start"}

_build_ids = {}


def build_id(sim):
    """The identity of the orvane-sim binary: the SHA-256 of its bytes (cached by path, size and
    modification time, since workers call this once per run)."""
    st = os.stat(sim)
    k = (os.path.realpath(sim), st.st_size, st.st_mtime_ns)
    if k not in _build_ids:
        h = hashlib.sha256()
        with open(sim, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        _build_ids[k] = h.hexdigest()[:16]
    return _build_ids[k]


_summaries = {}


def writes_summary(sim):
    """Whether this orvane-sim writes a JSON summary (--summary): a build without one still flies,
    its table has the run hash and ending from what it prints, and no figures or expectations."""
    if sim not in _summaries:
        r = subprocess.run([sim, "--help"], capture_output=True, text=True)
        _summaries[sim] = "--summary" in r.stdout
    return _summaries[sim]


def _printed(path, label):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith(label):
                    return line[len(label):].strip()
    except OSError:
        pass
    return None


def scenario_sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def write_json_atomic(path, doc):
    tmp = f"{path}.{os.getpid()}.part"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=1, sort_keys=True)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def read_result(folder):
    try:
        with open(os.path.join(folder, RESULT), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def is_current(result, scenario_text, build):
    return (result is not None and result.get("scenario_sha") == scenario_sha(scenario_text)
            and result.get("build") == build and result.get("status") not in RETRY_STATUSES)


def _number(v):
    return v is None or (isinstance(v, (int, float)) and not isinstance(v, bool))


def _summary(path):
    """What the table takes from the run's JSON summary (docs/summary.schema.json); empty when
    there is none (a run that crashed before writing it)."""
    try:
        with open(path, encoding="utf-8") as f:
            s = json.load(f)
    except (OSError, ValueError):
        return {}
    ending = s.get("ending") or {}
    out = {"run_hash": s.get("run_hash"),
           "ending": f"{ending.get('how')} at {ending.get('at_s', 0):.3f} s" if ending else None}
    # The milestones are figures too (when it armed, took off, landed), for the same charts.
    figures = dict(s.get("milestones") or {})
    figures.update(s.get("figures") or {})
    out["figures"] = {k: v for k, v in figures.items() if _number(v)}
    out["expectations"] = [{"name": e.get("name"), "pass": bool(e.get("pass"))}
                           for e in s.get("expectations") or [] if isinstance(e, dict)]
    b = s.get("build") or {}
    out["build_describe"] = f"{b.get('describe')}{' (dirty)' if b.get('dirty') else ''}" if b else None
    return out


def _classify(code, timed_out):
    if timed_out:
        return "timed out"
    if code == 0:
        return "passed"
    if code == 1:
        return "failed"
    if code == 2:
        return "refused"
    if code < 0:
        try:
            return f"crashed ({signal.Signals(-code).name})"
        except ValueError:
            return f"crashed (signal {-code})"
    return f"crashed (exit {code})"


def run_one(folder, sim, timeout_s=600.0, attempt=1):
    """Flies the run in `folder` unless its result is current; returns the result record."""
    folder = os.path.abspath(folder)
    with open(os.path.join(folder, SCENARIO), encoding="utf-8") as f:
        text = f.read()
    build = build_id(sim)
    old = read_result(folder)
    if is_current(old, text, build):
        old["skipped"] = True
        return old

    # Earlier attempts' leftovers (a dead worker's, an interrupted sweep's) and a stale result go
    # first, so that nothing below can pass for this run's outcome before result.json says so.
    for name in os.listdir(folder):
        if name.startswith(".attempt-"):
            shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
    try:
        os.unlink(os.path.join(folder, RESULT))
    except FileNotFoundError:
        pass

    work = os.path.join(folder, f".attempt-{uuid.uuid4().hex[:12]}")
    os.mkdir(work)
    shutil.copyfile(os.path.join(folder, SCENARIO), os.path.join(work, SCENARIO))
    # setpriv ties the simulator's life to the process that started it: a worker killed mid-run
    # takes its run with it instead of leaving it flying alongside the retry.
    argv = [sim, "--quiet", SCENARIO] + (["--summary", SUMMARY] if writes_summary(sim) else [])
    if shutil.which("setpriv"):
        argv = ["setpriv", "--pdeathsig", "KILL", "--"] + argv
    t0 = time.monotonic()
    timed_out = False
    try:
        with open(os.path.join(work, "stdout.txt"), "wb") as out, \
             open(os.path.join(work, "stderr.txt"), "wb") as err:
            p = subprocess.Popen(argv, cwd=work, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                 start_new_session=True)
            try:
                code = p.wait(timeout=timeout_s)
            except subprocess.TimeoutExpired:
                timed_out = True
                os.killpg(p.pid, signal.SIGKILL)
                code = p.wait()
            except BaseException:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
                raise
    except OSError as e:
        shutil.rmtree(work, ignore_errors=True)
        return {"status": "could not start", "detail": str(e), "attempt": attempt,
                "scenario_sha": scenario_sha(text), "build": build}
    wall = time.monotonic() - t0

    with open(os.path.join(work, "stderr.txt"), encoding="utf-8", errors="replace") as f:
        stderr = f.read()
    summary = _summary(os.path.join(work, SUMMARY))
    result = {
        "status": _classify(code, timed_out),
        "exit_code": code,
        "wall_s": round(wall, 4),
        "attempt": attempt,
        "scenario_sha": scenario_sha(text),
        "build": build,
        "run_hash": summary.get("run_hash") or _printed(os.path.join(work, "stdout.txt"), "run hash:"),
        "ending": summary.get("ending") or _printed(os.path.join(work, "stdout.txt"), "run ended:"),
        "figures": summary.get("figures", {}),
        "expectations": summary.get("expectations", []),
        "build_describe": summary.get("build_describe"),
        "host": os.uname().nodename,
    }
    if result["status"] != "passed":
        result["detail"] = (stderr.strip().splitlines() or [""])[-1][:500]

    for name in os.listdir(work):
        if name != SCENARIO:
            os.replace(os.path.join(work, name), os.path.join(folder, name))
    shutil.rmtree(work, ignore_errors=True)
    write_json_atomic(os.path.join(folder, RESULT), result)
    result["skipped"] = False
    return result


def main(argv=None):
    ap = argparse.ArgumentParser(description="Fly one run folder of a sweep (scenario.toml) and "
                                             "record its result.json.")
    ap.add_argument("--sim", required=True, help="the orvane-sim program")
    ap.add_argument("--timeout", type=float, default=600.0, help="wall seconds before the run is stopped")
    ap.add_argument("folder")
    a = ap.parse_args(argv)
    r = run_one(a.folder, a.sim, a.timeout)
    print(f"{os.path.basename(os.path.abspath(a.folder))}: {r['status']}"
          f"{' (kept from before)' if r.get('skipped') else ''}")
    return 0 if r["status"] == "passed" else 1


if __name__ == "__main__":
    sys.exit(main())
