"""Sweep files: a base scenario and axes over its keys, checked whole and expanded into runs.

    [sweep]
    name = "roll gain"          # default: the file's stem
    base = "flight.toml"        # or an inline [base] table; neither: orvane-sim's built-in default
    combine = "product"         # or "zip": every axis advances together
    max_runs = 1000             # a bigger sweep is refused unless this (or --max-runs) allows it
    timeout_s = 600             # per run, wall clock
    overlay = ["z_m", "*_deg"]  # log columns (names or patterns) drawn across runs in the report
    grid = ["a.key", "b.key"]   # the two axes of the pass/fail grid (default: the first two)
    run_name = "kp{kp}-s{seed}" # from the axes' labels (default: label=value for each axis)

    [set]                       # fixed changes to the base, by key path
    "run.duration_s" = 2.0

    [[axis]]
    key = "firmware.roll.kp"    # a key path: tables by name, arrays of tables by [index]
    values = [1, 2, 3]          # or from/to/step, or draw = "uniform" | "integer" with
                                # low/high/count/seed; zip = "group" advances with its group
    label = "kp"

Every refusal names the sweep file and the line it is about; nothing is written or run before the
whole sweep has been checked.
"""

import copy
import itertools
import math
import os
import re
import tomllib

from . import tomlout


class SweepError(Exception):
    """A sweep that cannot run, as "file:line: reason"."""


DEFAULT_MAX_RUNS = 1000
DEFAULT_TIMEOUT_S = 600.0

_SWEEP_KEYS = {"name", "base", "combine", "max_runs", "timeout_s", "overlay", "grid", "run_name"}
_AXIS_KEYS = {"key", "values", "from", "to", "step", "draw", "low", "high", "count", "seed", "zip",
              "label"}
_TOP_KEYS = {"sweep", "base", "set", "axis"}
# The sweep places each run's log and report in the run's own folder; a change to them would make
# runs overwrite one another or leave the table without its data.
_RESERVED = {("output", "log"), ("output", "report")}


# ---------------------------------------------------------------------------------------------
# Where things are in the file. tomllib gives values without places, so the lines are found by a
# light scan of the text: table headers and the keys assigned under them.

_HEADER = re.compile(r"^\s*(\[\[?)\s*([^\]]+?)\s*\]\]?\s*(#.*)?$")
_ASSIGN = re.compile(r"""^\s*((?:[A-Za-z0-9_-]+|"(?:[^"\\]|\\.)*"|'[^']*')"""
                     r"""(?:\s*\.\s*(?:[A-Za-z0-9_-]+|"(?:[^"\\]|\\.)*"|'[^']*'))*)\s*=""")
_KEYPART = re.compile(r"""\s*([A-Za-z0-9_-]+|"(?:[^"\\]|\\.)*"|'[^']*')\s*(?:\.|$)""")


def _key_parts(text):
    parts = []
    for m in _KEYPART.finditer(text):
        p = m.group(1)
        if p.startswith('"'):
            p = tomllib.loads("k = " + p)["k"]
        elif p.startswith("'"):
            p = p[1:-1]
        parts.append(p)
    return parts


class Lines:
    """Line numbers of the tables and keys of one TOML text, by path (names and array indices)."""

    def __init__(self, text):
        self.at = {}
        counts = {}
        table = ()
        in_multiline = None
        for n, line in enumerate(text.splitlines(), start=1):
            if in_multiline:
                if line.count(in_multiline) % 2 == 1:
                    in_multiline = None
                continue
            h = _HEADER.match(line)
            if h:
                names = tuple(_key_parts(h.group(2)))
                if h.group(1) == "[[":
                    i = counts.get(names, 0)
                    counts[names] = i + 1
                    table = self._resolve(names, counts) + (i,)
                else:
                    table = self._resolve(names, counts)
                self.at.setdefault(table, n)
                continue
            a = _ASSIGN.match(line)
            if a:
                path = table + tuple(_key_parts(a.group(1)))
                self.at.setdefault(path, n)
                rest = line[a.end():]
                for q in ('"""', "'''"):
                    if rest.count(q) % 2 == 1:
                        in_multiline = q

    def _resolve(self, names, counts):
        # [[fault]] then [fault.x]: the sub-table belongs to the last fault entry.
        out = ()
        for i, name in enumerate(names):
            out += (name,)
            c = counts.get(tuple(names[: i + 1]))
            if c and i + 1 < len(names):
                out += (c - 1,)
        return out

    def of(self, path):
        path = tuple(path)
        while path:
            if path in self.at:
                return self.at[path]
            # A table named only through its sub-tables ([base.run] for base): its first line.
            inside = [n for p, n in self.at.items() if p[: len(path)] == path]
            if inside:
                return min(inside)
            path = path[:-1]
        return 1


# ---------------------------------------------------------------------------------------------
# Key paths: "airframe.mass_kg", "fault[0].at_s", "firmware.\"odd key\"".

_PATH_PART = re.compile(r"""([A-Za-z0-9_-]+|"(?:[^"\\]|\\.)*")((?:\[\d+\])*)(\.|$)""")


def parse_key_path(text):
    """The path as a tuple of names (str) and array indices (int); None if it is not one."""
    out = []
    pos = 0
    while pos < len(text):
        m = _PATH_PART.match(text, pos)
        if not m or m.end() == pos:
            return None
        name = m.group(1)
        if name.startswith('"'):
            name = tomllib.loads("k = " + name)["k"]
        out.append(name)
        out.extend(int(i) for i in re.findall(r"\[(\d+)\]", m.group(2)))
        pos = m.end()
        if m.group(3) == "." and pos == len(text):
            return None
    return tuple(out) if out else None


def set_path(doc, path, value):
    """Puts `value` at `path` in the scenario document, making the tables on the way. An index
    one past the end of an array of tables adds an entry. Raises ValueError with the reason."""
    node = doc
    for i, part in enumerate(path):
        last = i == len(path) - 1
        nxt = None if last else path[i + 1]
        if isinstance(part, int):
            if not isinstance(node, list):
                raise ValueError(f"{_show(path[:i])} is not a list of tables")
            if part > len(node):
                raise ValueError(f"{_show(path[:i + 1])}: the list has {len(node)} entries, so the "
                                 f"next index is [{len(node)}]")
            if part == len(node):
                node.append({})
            if last:
                node[part] = value
            else:
                node = node[part]
            continue
        if not isinstance(node, dict):
            raise ValueError(f"{_show(path[:i])} is not a table")
        if last:
            node[part] = value
        else:
            if part not in node:
                node[part] = [] if isinstance(nxt, int) else {}
            node = node[part]


def _show(path):
    s = ""
    for p in path:
        s += f"[{p}]" if isinstance(p, int) else (("." if s else "") + p)
    return s or "the scenario"


# ---------------------------------------------------------------------------------------------
# Axes.

def _splitmix64(seed):
    # A generator anyone can reproduce from the seed in the file, in any language, on any engine.
    state = seed & 0xFFFFFFFFFFFFFFFF
    while True:
        state = (state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        yield z ^ (z >> 31)


def _number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


class Axis:
    def __init__(self, key, path, values, label, zip_group, line):
        self.key, self.path, self.values = key, path, values
        self.label, self.zip, self.line = label, zip_group, line


def _read_axis(t, i, where, limit):
    line = where.lines.of(("axis", i))
    for k in t:
        if k not in _AXIS_KEYS:
            where.fail(("axis", i, k), f"axis: unknown key '{k}' (one of: {', '.join(sorted(_AXIS_KEYS))})")
    key = t.get("key")
    if not isinstance(key, str):
        where.fail(("axis", i), "axis: 'key' is missing or not a string")
    path = parse_key_path(key)
    if path is None:
        where.fail(("axis", i, "key"), f"axis: '{key}' is not a key path (table.key, list[0].key)")
    if path[:2] in _RESERVED:
        where.fail(("axis", i, "key"), f"axis: '{key}' is set by the sweep itself (each run's own folder)")
    kinds = [k for k in ("values", "from", "draw") if k in t]
    if len(kinds) != 1:
        where.fail(("axis", i), f"axis '{key}': give one of 'values', 'from'/'to'/'step' or 'draw'")

    if "values" in t:
        values = t["values"]
        if not isinstance(values, list):
            where.fail(("axis", i, "values"), f"axis '{key}': 'values' must be a list")
        for k in ("to", "step", "low", "high", "count", "seed"):
            if k in t:
                where.fail(("axis", i, k), f"axis '{key}': '{k}' does not go with 'values'")
    elif "from" in t:
        for k in ("draw", "low", "high", "count", "seed"):
            if k in t:
                where.fail(("axis", i, k), f"axis '{key}': '{k}' does not go with 'from'")
        a, b, step = t.get("from"), t.get("to"), t.get("step")
        for k, v in (("from", a), ("to", b), ("step", step)):
            if not _number(v) or not math.isfinite(v):
                where.fail(("axis", i, k if k in t else "from"), f"axis '{key}': '{k}' must be a number")
        if step == 0 or (b - a) * step < 0:
            where.fail(("axis", i, "step"), f"axis '{key}': step {step} does not lead from {a} to {b}")
        n = int(math.floor((b - a) / step + 1e-9)) + 1
        if n > limit:
            where.fail(("axis", i, "step"), f"axis '{key}' has {n} values, more runs than the limit of "
                       f"{limit}: raise sweep.max_runs or pass --max-runs to run it")
        whole = all(isinstance(v, int) for v in (a, b, step))
        # Rounded to 12 significant digits, so that 0.1 steps give 0.3 and not 0.30000000000000004.
        values = [a + j * step if whole else float(f"{a + j * step:.12g}") for j in range(n)]
    else:
        draw = t["draw"]
        if draw not in ("uniform", "integer"):
            where.fail(("axis", i, "draw"), f"axis '{key}': draw = \"{draw}\" (uniform or integer)")
        lo, hi, count, seed = t.get("low"), t.get("high"), t.get("count"), t.get("seed", 1)
        for k, v in (("low", lo), ("high", hi)):
            if not _number(v) or not math.isfinite(v) or (draw == "integer" and not isinstance(v, int)):
                where.fail(("axis", i, k if k in t else "draw"),
                           f"axis '{key}': '{k}' must be a {'whole ' if draw == 'integer' else ''}number")
        if not lo < hi:
            where.fail(("axis", i, "high"), f"axis '{key}': 'low' ({lo}) must be below 'high' ({hi})")
        for k, v in (("count", count), ("seed", seed)):
            if not isinstance(v, int) or isinstance(v, bool) or v < (1 if k == "count" else 0):
                where.fail(("axis", i, k if k in t else "draw"),
                           f"axis '{key}': '{k}' must be a whole number{' above 0' if k == 'count' else ''}")
        if count > limit:
            where.fail(("axis", i, "count"), f"axis '{key}' has {count} draws, more runs than the limit "
                       f"of {limit}: raise sweep.max_runs or pass --max-runs to run it")
        g = _splitmix64(seed)
        if draw == "uniform":
            values = [float(f"{lo + (next(g) >> 11) / 2.0**53 * (hi - lo):.12g}") for _ in range(count)]
        else:
            span = hi - lo + 1
            values = [lo + next(g) % span for _ in range(count)]
    if not values:
        where.fail(("axis", i, "values" if "values" in t else "from"), f"axis '{key}' has no values")
    label = t.get("label", next((p for p in reversed(path) if isinstance(p, str)), key))
    if not isinstance(label, str) or not label:
        where.fail(("axis", i, "label"), f"axis '{key}': 'label' must be a string")
    zip_group = t.get("zip")
    if zip_group is not None and not isinstance(zip_group, str):
        where.fail(("axis", i, "zip"), f"axis '{key}': 'zip' must be the name of a group")
    return Axis(key, path, values, label, zip_group, line)


# ---------------------------------------------------------------------------------------------
# Runs.

def value_text(v):
    """A value as it appears in a run's name and in the table."""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float):
        return f"{v:.6g}"
    if isinstance(v, dict):
        return "-".join(value_text(e) for e in v.values() if not isinstance(e, (dict, list)))
    if isinstance(v, list):
        return "_".join(value_text(e) for e in v)
    return str(v)


_UNSAFE = re.compile(r"[^A-Za-z0-9._=+-]+")


def safe_name(text):
    # Run names become folder names: no separators, no leading dot, bounded length.
    s = _UNSAFE.sub("_", text).strip("._") or "run"
    return s[:80]


class Run:
    def __init__(self, index, name, values, scenario):
        self.index = index
        self.name = name            # safe as a folder name, unique in the sweep
        self.values = values        # {axis key: value}
        self.scenario = scenario    # the scenario document (dict)

    @property
    def folder(self):
        return f"{self.index:04d}-{self.name}"

    def scenario_text(self):
        return tomlout.dumps(self.scenario)


class Sweep:
    def __init__(self, path, name, base, base_line, sets, axes, combine, max_runs, timeout_s,
                 overlay, grid, run_name, lines):
        self.path, self.name, self.base, self.base_line = path, name, base, base_line
        self.sets, self.axes, self.combine = sets, axes, combine
        self.max_runs, self.timeout_s = max_runs, timeout_s
        self.overlay, self.grid, self.run_name = overlay, grid, run_name
        self.lines = lines

    def fail(self, path, reason):
        raise SweepError(f"{self.path}:{self.lines.of(path)}: {reason}")

    def groups(self):
        """The axes in groups that advance together; the groups are crossed."""
        if self.combine == "zip":
            return [list(self.axes)] if self.axes else []
        out, by_name = [], {}
        for a in self.axes:
            if a.zip is None:
                out.append([a])
            elif a.zip in by_name:
                by_name[a.zip].append(a)
            else:
                by_name[a.zip] = [a]
                out.append(by_name[a.zip])
        return out

    def count(self):
        n = 1
        for g in self.groups():
            n *= len(g[0].values)
        return n

    def runs(self):

        groups = self.groups()
        combos = itertools.product(*[range(len(g[0].values)) for g in groups])
        runs, used = [], {}
        for index, combo in enumerate(combos):
            values = {}
            for g, j in zip(groups, combo):
                for a in g:
                    values[a.key] = a.values[j]
            doc = copy.deepcopy(self.base)
            for a in self.axes:
                set_path(doc, a.path, copy.deepcopy(values[a.key]))
            name = self._name(values)
            if name in used:
                used[name] += 1
                name = f"{name}~{used[name]}"
            else:
                used[name] = 0
            if not any(a.path == ("run", "name") for a in self.axes):
                doc.setdefault("run", {})["name"] = f"{self.name} {name}"
            out = doc.setdefault("output", {})
            # Every run writes its files in its own folder: a path elsewhere would have all runs
            # write the same file at once.
            for k, v in out.items():
                if isinstance(v, str) and v:
                    out[k] = os.path.basename(v)
            out["log"] = "flight.csv"
            out["report"] = "flight.html"
            runs.append(Run(index, name, values, doc))
        return runs

    def _name(self, values):
        labels = {a.label: value_text(values[a.key]) for a in self.axes}
        if self.run_name:
            text = re.sub(r"\{([^{}]+)\}", lambda m: labels.get(m.group(1), m.group(0)), self.run_name)
        elif labels:
            text = "_".join(f"{k}={v}" for k, v in labels.items())
        else:
            text = "base"
        return safe_name(text)


class _Where:
    def __init__(self, path, lines):
        self.path, self.lines = path, lines

    def fail(self, p, reason):
        raise SweepError(f"{self.path}:{self.lines.of(p)}: {reason}")


def load(path, default_scenario_text, max_runs_override=None):
    """Reads and checks a sweep file (not yet against orvane-sim: see check.py)."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise SweepError(f"{path}: cannot read it: {e.strerror}")
    try:
        text = raw.decode("utf-8")
        doc = tomllib.loads(text)
    except UnicodeDecodeError:
        raise SweepError(f"{path}:1: not UTF-8 text")
    except tomllib.TOMLDecodeError as e:
        m = re.search(r"line (\d+)", str(e))
        raise SweepError(f"{path}:{m.group(1) if m else 1}: {e}")
    lines = Lines(text)

    where = _Where(path, lines)

    for k in doc:
        if k not in _TOP_KEYS:
            where.fail((k,), f"unknown key '{k}' (one of: {', '.join(sorted(_TOP_KEYS))})")
    sw = doc.get("sweep")
    if not isinstance(sw, dict):
        where.fail(("sweep",), "no [sweep] table")
    for k in sw:
        if k not in _SWEEP_KEYS:
            where.fail(("sweep", k), f"sweep: unknown key '{k}' (one of: {', '.join(sorted(_SWEEP_KEYS))})")

    def want(k, types, what, default=None):
        v = sw.get(k, default)
        if v is not None and (not isinstance(v, types) or isinstance(v, bool)):
            where.fail(("sweep", k), f"sweep: '{k}' must be {what}")
        return v

    name = want("name", str, "a string", os.path.splitext(os.path.basename(path))[0])
    combine = want("combine", str, "a string", "product")
    if combine not in ("product", "zip"):
        where.fail(("sweep", "combine"), f"sweep: combine = \"{combine}\" (product or zip)")
    max_runs = want("max_runs", int, "a whole number", DEFAULT_MAX_RUNS)
    timeout_s = want("timeout_s", (int, float), "a number of seconds", DEFAULT_TIMEOUT_S)
    if not (timeout_s > 0 and math.isfinite(timeout_s)):
        where.fail(("sweep", "timeout_s"), "sweep: 'timeout_s' must be above 0")
    overlay = want("overlay", list, "a list of log column names or patterns", [])
    if not all(isinstance(c, str) and c for c in overlay):
        where.fail(("sweep", "overlay"), "sweep: 'overlay' must be a list of log column names or patterns")
    grid = want("grid", list, "a list of two axis keys")
    run_name = want("run_name", str, "a string")

    if "base" in sw and "base" in doc:
        where.fail(("base",), "the base scenario is given twice: sweep.base and a [base] table")
    if "base" in sw:
        ref = want("base", str, "the path of a scenario file")
        base_path = os.path.join(os.path.dirname(os.path.abspath(path)), ref)
        try:
            with open(base_path, "rb") as f:
                base = tomllib.loads(f.read().decode("utf-8"))
        except OSError as e:
            where.fail(("sweep", "base"), f"sweep: base '{ref}': {e.strerror}")
        except (UnicodeDecodeError, tomllib.TOMLDecodeError) as e:
            where.fail(("sweep", "base"), f"sweep: base '{ref}' does not read as TOML: {e}")
        base_line = lines.of(("sweep", "base"))
    elif "base" in doc:
        base = doc["base"]
        if not isinstance(base, dict):
            where.fail(("base",), "'base' must be a table ([base]) holding a scenario")
        base_line = lines.of(("base",))
    else:
        base = tomllib.loads(default_scenario_text)
        base_line = lines.of(("sweep",))

    sets = []
    st = doc.get("set", {})
    if not isinstance(st, dict):
        where.fail(("set",), "'set' must be a table of key paths and values")

    def flat(t, prefix):
        # [set] "a.b" = 1 and [set] a.b = 1 (a dotted key, read as nested tables) mean the same.
        for k, v in t.items():
            p = prefix + (k,)
            if isinstance(v, dict) and parse_key_path(k) is not None and len(parse_key_path(k)) == 1:
                yield from flat(v, p)
            else:
                yield p, v

    for p, v in flat(st, ()):
        keypath = ()
        for part in p:
            sub = parse_key_path(part)
            if sub is None:
                where.fail(("set",) + p, f"set: '{part}' is not a key path")
            keypath += sub
        if keypath[:2] in _RESERVED:
            where.fail(("set",) + p, f"set: '{_show(keypath)}' is set by the sweep itself (each run's own folder)")
        try:
            set_path(base, keypath, v)
        except ValueError as e:
            where.fail(("set",) + p, f"set: {e}")
        sets.append((keypath, lines.of(("set",) + p)))

    axes_t = doc.get("axis", [])
    if not isinstance(axes_t, list) or not all(isinstance(a, dict) for a in axes_t):
        where.fail(("axis",), "'axis' must be a list of tables ([[axis]])")
    limit = max_runs if max_runs_override is None else max_runs_override
    axes = [_read_axis(t, i, where, limit) for i, t in enumerate(axes_t)]
    seen = {}
    for i, a in enumerate(axes):
        if a.key in seen:
            where.fail(("axis", i, "key"), f"axis '{a.key}' is already swept (line {seen[a.key]})")
        seen[a.key] = a.line
    labels = {}
    for i, a in enumerate(axes):
        if a.label in labels:
            where.fail(("axis", i, "label" if "label" in axes_t[i] else "key"),
                       f"axis '{a.key}': label '{a.label}' is also the label of '{labels[a.label]}' "
                       f"(give one a 'label')")
        labels[a.label] = a.key

    sweep = Sweep(path, name, base, base_line, sets, axes, combine, max_runs, timeout_s, overlay,
                  grid, run_name, lines)
    for g in sweep.groups():
        for a in g[1:]:
            if len(a.values) != len(g[0].values):
                i = axes.index(a)
                what = "zipped" if combine == "zip" else f"in zip group '{a.zip}'"
                where.fail(("axis", i), f"axis '{a.key}' has {len(a.values)} values, but the axes {what} "
                           f"with it have {len(g[0].values)}")
    if grid is not None:
        if len(grid) != 2 or not all(g in seen for g in grid):
            where.fail(("sweep", "grid"), "sweep: 'grid' must name two of the axes' keys")
    n = sweep.count()
    if n > limit:
        where.fail(("sweep", "max_runs") if "max_runs" in sw and max_runs_override is None else ("axis",),
                   f"the sweep has {n} runs, more than the limit of {limit}: raise sweep.max_runs or "
                   f"pass --max-runs {n} to run it")
    return sweep
