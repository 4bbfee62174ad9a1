"""The comparison report: one self-contained HTML file (uPlot inlined, the data as JSON) with the
figures of merit against each axis, a pass/fail grid over two axes, overlays of chosen log columns
across runs and a link to each run's own report. It opens offline; the page marks itself with the
number of charts drawn and any script error, so a test can tell it really drew."""

import fnmatch
import html
import json
import math
import os
import sys

import pandas as pd

from .engine import RUNS

# The flight report's copy of uPlot (one copy in the repository, used by both reports).
_REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
UPLOT_DIR = os.path.join(_REPO, "third_party", "uplot")
MAX_POINTS = 1500  # per overlay series: plenty for a screen, small for the file
MAX_OVERLAY_RUNS = 64  # beyond that many lines a chart is a blur and the file grows large


def available():
    return os.path.exists(os.path.join(UPLOT_DIR, "uPlot.iife.min.js"))


def _uplot():
    with open(os.path.join(UPLOT_DIR, "uPlot.iife.min.js"), encoding="utf-8") as f:
        js = f.read()
    with open(os.path.join(UPLOT_DIR, "uPlot.min.css"), encoding="utf-8") as f:
        css = f.read()
    return js, css


def _num(v):
    if v is None or isinstance(v, bool):
        return None
    try:
        f = float(v)
    except (TypeError, ValueError):
        return None
    return f if math.isfinite(f) else None


def _overlay_columns(header, wanted):
    cols, missing = [], []
    for w in wanted:
        hit = [c for c in header[1:] if fnmatch.fnmatchcase(c, w)]
        if not hit:
            missing.append(w)
        cols += [c for c in hit if c not in cols]
    return cols, missing


def _overlays(out, record, df):
    """{column: {"t": [...], "runs": [names], "y": [[...], ...]}} from the runs' logs, the time
    column and the names as the logs' own header gives them."""
    logs = []
    for folder, status in zip(df["run"], df["status"]):
        p = os.path.join(out, RUNS, folder, "flight.csv")
        if status != "not run" and os.path.exists(p):
            logs.append((folder, p))
    shown = len(logs)
    logs = logs[:MAX_OVERLAY_RUNS]
    if not logs or not record.get("overlay"):
        return {}, [], list(record.get("overlay") or [])
    header = list(pd.read_csv(logs[0][1], nrows=0).columns)
    cols, missing = _overlay_columns(header, record["overlay"])
    time_col = header[0]
    frames = []
    for folder, p in logs:
        try:
            f = pd.read_csv(p, usecols=[time_col] + [c for c in cols])
        except (ValueError, OSError):
            continue  # a log without these columns (another build's) is left out
        step = max(1, math.ceil(len(f) / MAX_POINTS))
        frames.append((folder, f.iloc[::step].set_index(time_col)))
    if not frames:
        return {}, cols, missing
    t = sorted(set().union(*[set(f.index) for _, f in frames]))
    out_cols = {}
    for c in cols:
        ys = []
        for _, f in frames:
            s = f[c].reindex(t)
            ys.append([None if pd.isna(v) else float(v) for v in s])
        out_cols[c] = {"runs": [n for n, _ in frames], "y": ys}
    return ({"time": time_col, "t": [float(x) for x in t], "columns": out_cols, "of": shown},
            cols, missing)


def _grid(record, df):
    axes = [a["key"] for a in record["axes"]]
    keys = record.get("grid") or axes[:2]
    if not keys:
        return None
    if len(keys) == 1:
        keys = [keys[0], None]
    xs = [a["values"] for a in record["axes"] if a["key"] == keys[0]][0]
    ys = [a["values"] for a in record["axes"] if a["key"] == keys[1]][0] if keys[1] else [None]
    from .sweepfile import value_text
    rows = []
    for y in ys:
        cells = []
        for x in xs:
            sel = df[df[keys[0]].map(lambda v: v == (value_text(x) if isinstance(x, (dict, list)) else x))]
            if keys[1]:
                sel = sel[sel[keys[1]].map(lambda v: v == (value_text(y) if isinstance(y, (dict, list)) else y))]
            n, ok = len(sel), int((sel["status"] == "passed").sum())
            link = sel["report"].iloc[0] if n == 1 and sel["report"].iloc[0] else ""
            cells.append({"n": n, "passed": ok, "status": sel["status"].iloc[0] if n == 1 else "",
                          "link": link})
        rows.append({"y": None if y is None else value_text(y), "cells": cells})
    return {"x": keys[0], "y": keys[1], "xs": [value_text(x) for x in xs], "rows": rows}


def _figures(record, df):
    """Per axis: x positions (numbers, or category indices with their names) and each figure."""
    foms = [c for c in df.columns if c.startswith("fom.") and df[c].map(_num).notna().any()]
    out = []
    for a in record["axes"]:
        k = a["key"]
        numeric = all(_num(v) is not None for v in df[k])
        if numeric:
            order = sorted(range(len(df)), key=lambda i: _num(df[k].iloc[i]))
            x = [_num(df[k].iloc[i]) for i in order]
            cats = None
        else:
            cats = list(dict.fromkeys(str(v) for v in df[k]))
            order = sorted(range(len(df)), key=lambda i: cats.index(str(df[k].iloc[i])))
            x = [cats.index(str(df[k].iloc[i])) for i in order]
        series = {f[4:]: [_num(df[f].iloc[i]) for i in order] for f in foms}
        out.append({"key": k, "label": a["label"], "x": x, "categories": cats, "figures": series,
                    "runs": [df["run"].iloc[i] for i in order],
                    "passed": [df["status"].iloc[i] == "passed" for i in order]})
    return out


_STYLE = """
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}
h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em}
table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px;text-align:right}
th{background:#f3f3f3}.passed{background:#d8f0d8}.failed,.bad{background:#f6d0d0}
.mixed{background:#f6ecc8}.none{background:#eee}
.charts{display:flex;flex-wrap:wrap;gap:12px}.chart{border:1px solid #ddd;padding:4px}
.note{color:#a33}
"""

# First on the page, so that an error anywhere after it (uPlot's own load included) is marked.
_CATCH = ("var sweepErrors=[];window.addEventListener('error',function(e){sweepErrors.push("
          "String(e.message));document.documentElement.setAttribute('data-errors',"
          "sweepErrors.join(' | '));});")

_SCRIPT = r"""
(function(){
  var body = document.body, drawn = 0;
  var D = JSON.parse(document.getElementById('sweep-data').textContent);
  var palette = ['#1f77b4','#ff7f0e','#2ca02c','#d62728','#9467bd','#8c564b','#e377c2',
                 '#7f7f7f','#bcbd22','#17becf'];
  function chart(into, id, title, xlabel, data, series, opts){
    var box = document.createElement('div');
    box.className = 'chart'; box.id = id;
    box.setAttribute('data-rows', data[0].length);
    box.setAttribute('data-series', series.length);
    into.appendChild(box);
    var o = {title: title, width: opts.width || 420, height: opts.height || 260,
             scales: {x: {time: false, range: opts.xrange}}, series: [{label: xlabel}].concat(series),
             axes: [{label: xlabel, values: opts.xvalues}, {}],
             legend: {show: series.length <= 12}};
    new uPlot(o, data, box);
    drawn++;
  }
  // Points at the ends of an axis stay whole: a margin of a twentieth of the span either side.
  function padded(u, min, max){
    var pad = max > min ? (max - min) / 20 : 0.5;
    return [min - pad, max + pad];
  }
  var figs = document.getElementById('figures');
  D.figures.forEach(function(a, ai){
    Object.keys(a.figures).forEach(function(f, fi){
      var xv = a.categories ? function(u, ticks){ return ticks.map(function(t){
        return Number.isInteger(t) && a.categories[t] !== undefined ? a.categories[t] : ''; }); }
        : undefined;
      chart(figs, 'fig-' + ai + '-' + fi, f + ' against ' + a.label, a.label, [a.x, a.figures[f]],
            [{label: f, stroke: palette[fi % 10], paths: function(){ return null; },
              points: {show: true, size: 7, fill: palette[fi % 10]}}], {xvalues: xv, xrange: padded});
    });
  });
  var ov = document.getElementById('overlays');
  if (D.overlay && D.overlay.columns) {
    Object.keys(D.overlay.columns).forEach(function(c, ci){
      var col = D.overlay.columns[c];
      chart(ov, 'overlay-' + ci, c + ' across runs', D.overlay.time, [D.overlay.t].concat(col.y),
            col.runs.map(function(r, i){ return {label: r, stroke: palette[i % 10], width: 1,
                                                 spanGaps: false}; }),
            {width: 860, height: 300});
    });
  }
  body.setAttribute('data-charts', drawn);
})();
"""


def _grid_html(g):
    if g is None:
        return "<p>No axes.</p>"
    h = ['<table id="grid"><tr><th>' + html.escape(g["y"] or "") + " \\ " + html.escape(g["x"]) + "</th>"]
    h += [f"<th>{html.escape(x)}</th>" for x in g["xs"]] + ["</tr>"]
    for row in g["rows"]:
        h.append(f"<tr><th>{html.escape(row['y'] or '')}</th>")
        for c in row["cells"]:
            if c["n"] == 0:
                cls, text = "none", "–"
            elif c["n"] == 1:
                cls = "passed" if c["status"] == "passed" else "bad"
                text = html.escape(c["status"])
            else:
                cls = "passed" if c["passed"] == c["n"] else ("bad" if c["passed"] == 0 else "mixed")
                text = f"{c['passed']}/{c['n']} passed"
            if c["link"]:
                text = f'<a href="{html.escape(c["link"])}">{text}</a>'
            h.append(f'<td class="{cls}">{text}</td>')
        h.append("</tr>")
    h.append("</table>")
    return "".join(h)


def _runs_html(record, df):
    axes = [a["key"] for a in record["axes"]]
    foms = [c for c in df.columns if c.startswith("fom.")]
    cols = ["run"] + axes + ["status", "expectations_failed"] + foms + ["run_hash", "wall_s"]
    h = ["<table><tr>" + "".join(f"<th>{html.escape(c)}</th>" for c in cols) + "</tr>"]
    for _, r in df.iterrows():
        cls = "passed" if r["status"] == "passed" else "bad"
        cells = []
        for c in cols:
            v = r[c]
            text = "" if v is None or (isinstance(v, float) and math.isnan(v)) else (
                f"{v:.4g}" if isinstance(v, float) else str(v))
            if c == "run" and r["report"]:
                text = f'<a href="{html.escape(r["report"])}">{html.escape(text)}</a>'
            else:
                text = html.escape(text)
            cells.append(f'<td class="{cls}">{text}</td>' if c == "status" else f"<td>{text}</td>")
        h.append("<tr>" + "".join(cells) + "</tr>")
    h.append("</table>")
    return "".join(h)


def write(out, record, df):
    js, css = _uplot()
    overlay, cols, missing = _overlays(out, record, df)
    for m in missing:
        print(f"sweep: report: no log column matches overlay '{m}'", file=sys.stderr)
    data = {"figures": _figures(record, df), "overlay": overlay}
    counts = ", ".join(f"{n} {html.escape(str(s))}" for s, n in df["status"].value_counts().items())
    notes = "".join(f'<p class="note">No log column matches overlay {html.escape(repr(m))}.</p>'
                    for m in missing)
    if overlay and overlay["of"] > MAX_OVERLAY_RUNS:
        notes += f"<p>The first {MAX_OVERLAY_RUNS} of {overlay['of']} runs with a log.</p>"
    payload = json.dumps(data, allow_nan=False, separators=(",", ":")).replace("</", "<\\/")
    page = f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{html.escape(record['name'])}: sweep</title>
<style>{css}</style><style>{_STYLE}</style>
<script>{_CATCH}</script></head>
<body>
<h1>Sweep {html.escape(record['name'])}</h1>
<p>{len(df)} runs: {counts}.</p>
<h2>Pass and fail</h2>
{_grid_html(_grid(record, df))}
<h2>Figures of merit against each axis</h2>
<div class="charts" id="figures"></div>
<h2>Log columns across runs</h2>
{notes}<div id="overlays"></div>
<h2>Runs</h2>
{_runs_html(record, df)}
<script id="sweep-data" type="application/json">{payload}</script>
<script>{js}</script>
<script>{_SCRIPT}</script>
</body></html>
"""
    path = os.path.join(out, "report.html")
    tmp = f"{path}.{os.getpid()}.part"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(tmp, path)
    return path
