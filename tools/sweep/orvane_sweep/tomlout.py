"""TOML text from the plain values tomllib reads (tables, arrays, strings, numbers, booleans).

The expanded scenarios are written with this, so each one is a complete file that orvane-sim reads
by itself; Debian 12's Python reads TOML but does not write it.
"""

import math
import re

_BARE = re.compile(r"^[A-Za-z0-9_-]+$")


class TomlOutError(ValueError):
    pass


def key(k):
    if _BARE.match(k):
        return k
    return string(k)


def string(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif o < 0x20 or o == 0x7F:
            out.append("\\u%04x" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        if math.isnan(v):
            return "nan"
        if math.isinf(v):
            return "inf" if v > 0 else "-inf"
        r = repr(v)
        return r if any(c in r for c in ".en") else r + ".0"
    if isinstance(v, str):
        return string(v)
    if isinstance(v, list):
        return "[" + ", ".join(value(e) for e in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(f"{key(k)} = {value(e)}" for k, e in v.items()) + "}"
    raise TomlOutError(f"a {type(v).__name__} value cannot be written to a scenario")


def _is_table_array(v):
    return isinstance(v, list) and v and all(isinstance(e, dict) for e in v)


def dumps(doc):
    """The document as TOML: plain keys first, then sub-tables, then arrays of tables."""
    lines = []

    def emit(table, path):
        plain = [(k, v) for k, v in table.items() if not isinstance(v, dict) and not _is_table_array(v)]
        subs = [(k, v) for k, v in table.items() if isinstance(v, dict)]
        arrays = [(k, v) for k, v in table.items() if _is_table_array(v)]
        for k, v in plain:
            lines.append(f"{key(k)} = {value(v)}")
        for k, v in subs:
            p = path + [key(k)]
            lines.append("")
            lines.append("[" + ".".join(p) + "]")
            emit(v, p)
        for k, v in arrays:
            p = path + [key(k)]
            for e in v:
                lines.append("")
                lines.append("[[" + ".".join(p) + "]]")
                emit(e, p)

    emit(doc, [])
    while lines and lines[0] == "":
        lines.pop(0)
    return "\n".join(lines) + "\n"
