#!/usr/bin/python3
"""orvane sweep: many flights from one sweep file, one table and one comparison report.

    sweep.py FILE                      check, expand, run on a local Dask cluster, gather
    sweep.py FILE --scheduler tcp://HOST:PORT    on an existing Dask cluster
    sweep.py FILE --serial             one run after another, no Dask
    sweep.py FILE --emit-commands      print one command per run (GNU parallel, Slurm), run nothing
    sweep.py FILE --collect            gather the table and report from the run folders as they are

Exit status: 0 every run passed; 1 a run failed an expectation, crashed, timed out or did not run;
2 the sweep was refused (nothing was run); 130 interrupted (finished runs are kept and gathered).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from orvane_sweep import check, engine, report, table  # noqa: E402
from orvane_sweep.sweepfile import SweepError, load  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def gather(out, quiet, with_report=True):
    record = table.load_record(out)
    df = table.frame(out, record)
    written = table.write(out, df)
    if with_report and not report.available():
        print(f"sweep: no comparison report: this checkout has no {report.UPLOT_DIR}", file=sys.stderr)
    elif with_report:
        written.append(report.write(out, record, df))
    if not quiet:
        counts = df["status"].value_counts()
        print("sweep: " + ", ".join(f"{n} {s}" for s, n in counts.items()), file=sys.stderr)
        for w in written:
            print(w)
    bad = df[df["status"] != "passed"]
    return 1 if len(bad) else 0


def main(argv=None):
    ap = argparse.ArgumentParser(prog="sweep", description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file", help="the sweep file (TOML)")
    ap.add_argument("--out", help="output folder (default: NAME.sweep beside the current directory's files)")
    ap.add_argument("--sim", default=os.path.join(REPO, "build", "sim", "run", "orvane-sim"),
                    help="the orvane-sim program (on a remote cluster: its path on the workers)")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="an existing Dask scheduler")
    mode.add_argument("--serial", action="store_true", help="one run after another, without Dask")
    mode.add_argument("--emit-commands", action="store_true",
                      help="print one shell command per run still to do, run nothing")
    mode.add_argument("--collect", action="store_true",
                      help="gather table and report from the run folders, run nothing")
    ap.add_argument("--workers", type=int, help="worker processes of the local cluster (default: one per core)")
    ap.add_argument("--max-runs", type=int, help="allow a sweep of up to this many runs")
    ap.add_argument("--timeout", type=float, help="wall seconds per run (default: the file's, or 600)")
    ap.add_argument("--retries", type=int, default=1, help="times a run whose worker died is tried again")
    ap.add_argument("--no-report", action="store_true", help="the table only")
    ap.add_argument("--quiet", action="store_true", help="no progress")
    a = ap.parse_args(argv)

    if not os.access(a.sim, os.X_OK):
        print(f"sweep: {a.sim}: no orvane-sim program there (build it, or give --sim)", file=sys.stderr)
        return 2
    try:
        sweep = load(a.file, check.default_scenario(a.sim), a.max_runs)
        runs = sweep.runs()
        if not a.collect:
            check.check_runs(sweep, runs, a.sim)
    except SweepError as e:
        print(f"sweep: {e}", file=sys.stderr)
        return 2
    out = a.out or f"{os.path.splitext(os.path.basename(a.file))[0]}.sweep"
    timeout = a.timeout or sweep.timeout_s

    folders = engine.prepare(sweep, runs, out)
    if a.collect:
        return gather(out, a.quiet, not a.no_report)
    todo = engine.pending(folders, a.sim)
    if a.emit_commands:
        for c in engine.commands(todo, a.sim, timeout):
            print(c)
        return 0

    progress = engine.Progress(len(folders), len(folders) - len(todo), quiet=a.quiet)
    status = 0
    try:
        if todo and a.serial:
            engine.run_serial(todo, a.sim, timeout, progress)
        elif todo:
            engine.run_dask(todo, a.sim, timeout, progress, scheduler=a.scheduler,
                            workers=a.workers, retries=a.retries)
    except KeyboardInterrupt:
        print("\nsweep: interrupted; the finished runs are kept and gathered", file=sys.stderr)
        status = 130
    finally:
        progress.finish()
    gathered = gather(out, a.quiet, not a.no_report)
    return status or gathered


if __name__ == "__main__":
    sys.exit(main())
