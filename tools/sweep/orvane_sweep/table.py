"""The sweep's table: a row per run with its axis values, outcome, figures of merit, expectations,
run hash and wall time, gathered from the run folders (CSV; Parquet too when pyarrow is there)."""

import json
import os

import pandas as pd

import sweep_run
from .engine import RUNS, SWEEP_JSON
from .sweepfile import value_text

NOT_RUN = "not run"
# Columns that differ from one engine or machine to another for the same flights.
HOST_COLUMNS = ["wall_s", "attempt", "host"]


def _json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def load_record(out):
    r = _json(os.path.join(out, SWEEP_JSON))
    if r is None:
        raise FileNotFoundError(f"{out}: no {SWEEP_JSON} (not a sweep's output folder)")
    return r


def rows(out, record=None):
    record = record or load_record(out)
    axes = record["axes"]
    out_rows = []
    for folder in record["runs"]:
        d = os.path.join(out, RUNS, folder)
        run = _json(os.path.join(d, "run.json")) or {}
        res = sweep_run.read_result(d)
        try:
            with open(os.path.join(d, sweep_run.SCENARIO), encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = None
        # A result of an earlier form of the sweep (another scenario in the same folder) is not
        # this run's.
        if res is None or text is None or res.get("scenario_sha") != sweep_run.scenario_sha(text):
            res = {"status": NOT_RUN}
        row = {"run": folder}
        for a in axes:
            v = run.get("values", {}).get(a["key"])
            row[a["key"]] = v if isinstance(v, (int, float, str, bool)) or v is None else value_text(v)
        ex = res.get("expectations") or []
        row.update({
            "status": res.get("status"),
            "exit_code": res.get("exit_code"),
            "ending": res.get("ending"),
            "expectations_passed": sum(1 for e in ex if e.get("pass")),
            "expectations_failed": sum(1 for e in ex if not e.get("pass")),
            "failed_expectations": "; ".join(str(e.get("name")) for e in ex if not e.get("pass")),
        })
        for k, v in sorted((res.get("figures") or {}).items()):
            row[f"fom.{k}"] = v
        row.update({
            "run_hash": res.get("run_hash"),
            "wall_s": res.get("wall_s"),
            "attempt": res.get("attempt"),
            "host": res.get("host"),
            "build": res.get("build"),
            "build_describe": res.get("build_describe"),
            "detail": res.get("detail", ""),
            "report": os.path.join(RUNS, folder, "flight.html")
            if os.path.exists(os.path.join(d, "flight.html")) and res.get("status") != NOT_RUN else "",
        })
        out_rows.append(row)
    return out_rows


def frame(out, record=None):
    df = pd.DataFrame(rows(out, record))
    return df


def write(out, df):
    """results.csv (and results.parquet with pyarrow), each put in place whole."""
    written = []
    path = os.path.join(out, "results.csv")
    tmp = f"{path}.{os.getpid()}.part"
    df.to_csv(tmp, index=False)
    os.replace(tmp, path)
    written.append(path)
    try:
        import pyarrow  # noqa: F401  (optional: not packaged for Debian 12)
    except ImportError:
        return written
    path = os.path.join(out, "results.parquet")
    tmp = f"{path}.{os.getpid()}.part"
    df.to_parquet(tmp, index=False)
    os.replace(tmp, path)
    written.append(path)
    return written
