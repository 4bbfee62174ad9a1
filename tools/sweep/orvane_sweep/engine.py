"""Running a sweep's runs: one after another, as tasks on Dask distributed (a local cluster or an
existing one), or as printed commands for another engine. Every way goes through sweep_run.run_one,
so every way leaves the same run folders behind."""

import json
import logging
import os
import shlex
import sys
import time

import sweep_run

TOOL_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = "runs"
SWEEP_JSON = "sweep.json"


def _write_text_atomic(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = f"{path}.{os.getpid()}.part"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def prepare(sweep, runs, out):
    """Writes each run's folder (its scenario and what the table needs of it) and the sweep's own
    record; returns the run folders in run order."""
    os.makedirs(os.path.join(out, RUNS), exist_ok=True)
    folders = []
    for r in runs:
        # Absolute: a worker elsewhere does not share this process's working directory.
        d = os.path.abspath(os.path.join(out, RUNS, r.folder))
        os.makedirs(d, exist_ok=True)
        _write_text_atomic(os.path.join(d, sweep_run.SCENARIO), r.scenario_text())
        _write_text_atomic(os.path.join(d, "run.json"),
                           json.dumps({"index": r.index, "name": r.name, "values": r.values},
                                      indent=1, sort_keys=True) + "\n")
        folders.append(d)
    record = {
        "name": sweep.name,
        "file": os.path.abspath(sweep.path),
        "axes": [{"key": a.key, "label": a.label, "values": a.values} for a in sweep.axes],
        "overlay": sweep.overlay,
        "grid": sweep.grid,
        "runs": [r.folder for r in runs],
    }
    _write_text_atomic(os.path.join(out, SWEEP_JSON), json.dumps(record, indent=1) + "\n")
    return folders


def pending(folders, sim):
    """The folders whose result is not current for their scenario and this build."""
    build = sweep_run.build_id(sim)
    out = []
    for d in folders:
        with open(os.path.join(d, sweep_run.SCENARIO), encoding="utf-8") as f:
            text = f.read()
        if not sweep_run.is_current(sweep_run.read_result(d), text, build):
            out.append(d)
    return out


class Progress:
    """Runs done and failed and the time left, on one line (rewritten on a terminal)."""

    def __init__(self, total, kept, stream=sys.stderr, quiet=False):
        self.total, self.done, self.failed, self.kept = total, kept, 0, kept
        self.stream, self.quiet = stream, quiet
        self.tty = stream.isatty()
        self.t0 = time.monotonic()
        if kept and not quiet:
            print(f"sweep: {kept} of {total} runs kept from before (same scenario, same build)",
                  file=stream)

    def start(self):
        """The clock for the time left starts when the engine is ready, not before."""
        self.t0 = time.monotonic()

    def step(self, folder, result):
        self.done += 1
        if result.get("status") != "passed":
            self.failed += 1
        if self.quiet:
            return
        fresh = self.done - self.kept
        elapsed = time.monotonic() - self.t0
        left = (self.total - self.done) * elapsed / fresh if fresh else 0.0
        line = (f"sweep: {self.done}/{self.total} done, {self.failed} failed, "
                f"about {left:.0f} s left")
        if self.tty:
            print("\r" + line.ljust(70), end="", file=self.stream, flush=True)
        else:
            note = "" if result.get("status") == "passed" else f"  [{os.path.basename(folder)}: {result.get('status')}]"
            print(line + note, file=self.stream, flush=True)

    def finish(self):
        if self.tty and not self.quiet:
            print(file=self.stream)


def lost(folder, sim, status, detail, attempts):
    """Records a run that has no outcome of its own (its worker died on every attempt, or the task
    failed on the worker); a later re-run tries it again."""
    with open(os.path.join(folder, sweep_run.SCENARIO), encoding="utf-8") as f:
        text = f.read()
    r = {"status": status, "detail": detail, "attempt": attempts,
         "scenario_sha": sweep_run.scenario_sha(text), "build": sweep_run.build_id(sim)}
    sweep_run.write_json_atomic(os.path.join(folder, sweep_run.RESULT), r)
    return r


def run_serial(folders, sim, timeout_s, progress):
    for d in folders:
        progress.step(d, sweep_run.run_one(d, sim, timeout_s))


def run_dask(folders, sim, timeout_s, progress, scheduler=None, workers=None, retries=1):
    import dask
    # A task whose worker dies comes back to us at once, so that the retry rule is ours and the
    # same on any cluster; and a worker holds only the task it runs, so that a death costs one run.
    dask.config.set({"distributed.scheduler.allowed-failures": 0,
                     "distributed.scheduler.worker-saturation": 1.0})
    from distributed import Client, LocalCluster, as_completed
    from distributed.scheduler import KilledWorker

    cluster = None
    if scheduler:
        client = Client(scheduler)
        # The workers may not have this checkout on their path: the run module is all they need.
        client.upload_file(sweep_run.__file__)
    else:
        os.environ["PYTHONPATH"] = os.pathsep.join(
            [TOOL_DIR] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
        cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, host="127.0.0.1", dashboard_address=None,
                               silence_logs=logging.CRITICAL)
        client = Client(cluster)
    progress.start()
    futures = {}
    try:
        def submit(d, attempt):
            f = client.submit(sweep_run.run_one, d, sim, timeout_s, attempt, pure=False,
                              key=f"orvane-run-{os.path.basename(d)}-{attempt}")
            futures[f] = (d, attempt)
            return f

        ac = as_completed([submit(d, 1) for d in folders])
        for f in ac:
            d, attempt = futures.pop(f)
            if f.status == "finished":
                r = f.result()
            else:
                e = f.exception()
                if isinstance(e, KilledWorker) and attempt <= retries:
                    ac.add(submit(d, attempt + 1))
                    continue
                r = lost(d, sim, "worker lost" if isinstance(e, KilledWorker) else "task error",
                         f"{type(e).__name__}: {e}", attempt)
            progress.step(d, r)
    finally:
        for f in futures:
            f.cancel()
        client.close()
        if cluster is not None:
            cluster.close()


def commands(folders, sim, timeout_s):
    """One shell command per run (for GNU parallel or a Slurm array), each argument quoted."""
    py = sys.executable or "/usr/bin/python3"
    script = os.path.abspath(sweep_run.__file__)
    return [shlex.join([py, script, "--sim", os.path.abspath(sim), "--timeout", f"{timeout_s:g}",
                        os.path.abspath(d)])
            for d in folders]
