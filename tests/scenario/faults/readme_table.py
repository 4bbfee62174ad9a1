"""The README's table "What the firmware does when" and the fault catalogue name the same
scenarios: every row's scenario is a file of the suite, every file has its row, and each row's chip,
fault and moment are the ones its scenario switches."""
import pathlib
import re
import sys
import tomllib

readme, suite = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
text = readme.read_text()
start = text.find("## What the firmware does when")
if start < 0:
    sys.exit("README.md has no section 'What the firmware does when'")
end = text.find("\n## ", start + 1)
section = text[start:end if end > 0 else len(text)]

rows = {}
problems = []
for line in section.splitlines():
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) < 5 or not cells[-1].startswith("[`"):
        continue
    chip, fault, when = (c.strip("`") for c in cells[:3])
    for name in re.findall(r"`([a-z_]+)\.toml`", cells[-1]):
        if name in rows:
            problems.append(f"{name}.toml has two rows")
        rows[name] = (chip, fault, when)

files = {p.stem: p for p in suite.glob("*.toml")}
for name in sorted(set(files) - set(rows)):
    problems.append(f"{name}.toml has no row in the README's table")
for name in sorted(set(rows) - set(files)):
    problems.append(f"the README's table names {name}.toml, which the suite does not hold")
for name in sorted(set(rows) & set(files)):
    chip, fault, when = rows[name]
    with open(files[name], "rb") as f:
        faults = tomllib.load(f).get("fault", [])
    if len(faults) != 1:
        problems.append(f"{name}.toml switches {len(faults)} faults, not one")
        continue
    at = faults[0].get("at_s", 0.0)
    moment = "before arming" if at == 0 else "in flight"
    if (faults[0]["chip"], faults[0]["fault"], moment) != (chip, fault, when):
        problems.append(f"{name}.toml switches {faults[0]['chip']} {faults[0]['fault']} "
                        f"{moment}; its row says {chip} {fault} {when}")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
