#!/usr/bin/env python3
"""Fails when an #include crosses the "may use" column of the layer table in HACKING.md.

usage: check-layers.py BUILD_FOLDER

Each row of the table names its folders (`hex/`) and its CMake targets (`hex`); its last column
names the rows it may use, by target or folder, or says "everything above" (every earlier row),
"anything" (no limit) or Qt. A row that may use a row using Qt may include Qt's headers too.

A source file belongs to the row of the target that builds it, as the build folder's CMake
file API tells, so that two targets sharing a folder can have rows of their own; a file no
target lists belongs to the row of its folder (any of them, where rows share the folder).
A quoted include of a tracked file must lie in the file's own row or one it may use; an include
of a Qt header (<QWidget>, <QtCore/...>) needs a row that may use Qt.
"""

import json
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
QT_HEADER = re.compile(r"^Q[A-Za-z0-9]*(/|$)")


class Row:
    def __init__(self, number, first, last):
        names = re.findall(r"`([^`]+)`", first)
        self.number = number
        self.folders = [n for n in names if n.endswith("/")]
        self.targets = [n for n in names if not n.endswith("/")]
        self.title = first.strip()
        self.uses = re.findall(r"`([^`]+)`", last)
        self.anything = "anything" in last
        self.above = "everything above" in last
        self.qt = re.search(r"\bQt\b", last.replace("`", " ")) is not None
        self.allowed = set()  # rows it may use, filled in by read_table

    def answers_to(self, name):
        return name in self.targets or name.rstrip("/") + "/" in self.folders


def read_table():
    with open(os.path.join(TOP, "HACKING.md"), encoding="utf-8") as hacking:
        text = hacking.read()
    section = re.search(r"^## Layers\n(.*?)(?=^## )", text, re.MULTILINE | re.DOTALL)
    if not section:
        sys.exit("check-layers: HACKING.md has no '## Layers' section")
    lines = [line for line in section.group(1).splitlines() if line.startswith("|")]
    rows = []
    for line in lines[2:]:  # after the header and its rule
        cells = line.strip().strip("|").split("|")
        if len(cells) != 3:
            sys.exit(f"check-layers: a table row without three cells: {line}")
        rows.append(Row(len(rows), cells[0], cells[2]))
    for row in rows:
        for name in row.uses:
            used = [other for other in rows if other.answers_to(name)]
            if not used:
                sys.exit(f"check-layers: the row {row.title} may use `{name}`, which no row is")
            row.allowed.update(used)
        if row.above:
            row.allowed.update(rows[: row.number])
        if row.anything:
            row.allowed.update(rows)
            row.qt = True
    # Qt comes with the rows that bring it.
    changed = True
    while changed:
        changed = False
        for row in rows:
            if not row.qt and any(used.qt for used in row.allowed):
                row.qt = changed = True
    return rows


def targets_of_files(build):
    """Each source file's targets, relative to the top folder, from the CMake file API."""
    api = os.path.join(build, ".cmake", "api", "v1")
    query = os.path.join(api, "query", "codemodel-v2")
    if not os.path.exists(query):
        # Asked once; every later configure of the folder then keeps the answer up to date.
        os.makedirs(os.path.dirname(query), exist_ok=True)
        open(query, "w").close()
        subprocess.run(["cmake", build], check=True, stdout=subprocess.DEVNULL)
    replies = os.path.join(api, "reply")
    index = sorted(name for name in os.listdir(replies) if name.startswith("index-"))[-1]

    def load(name):
        with open(os.path.join(replies, name), encoding="utf-8") as reply:
            return json.load(reply)

    codemodel = load(load(index)["reply"]["codemodel-v2"]["jsonFile"])
    targets = {}
    for configuration in codemodel["configurations"]:
        for entry in configuration["targets"]:
            target = load(entry["jsonFile"])
            for source in target.get("sources", []):
                if not os.path.isabs(source["path"]):
                    targets.setdefault(source["path"], set()).add(target["name"])
    return targets


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    rows = read_table()
    targets = targets_of_files(os.path.abspath(sys.argv[1]))
    tracked = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], cwd=TOP, check=True,
                             capture_output=True, text=True).stdout.split()
    known = set(tracked)

    def rows_of(path):
        by_target = [row for row in rows for t in targets.get(path, ()) if t in row.targets]
        if by_target:
            return by_target
        folders = [(len(f), row) for row in rows for f in row.folders if path.startswith(f)]
        longest = max((length for length, _ in folders), default=0)
        return [row for length, row in folders if length == longest]

    crossings = []
    for path in tracked:
        own = rows_of(path)
        if not own:
            crossings.append(f"{path}: its folder is in no row of the layer table")
            continue
        with open(os.path.join(TOP, path), encoding="utf-8") as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            header = match.group(2)
            if match.group(1) == "<":
                if QT_HEADER.match(header) and not any(row.qt for row in own):
                    crossings.append(f"{path}:{line}: <{header}>: {own[0].title} may not use Qt")
                continue
            if header not in known:
                continue  # generated, such as a moc file
            used = rows_of(header)
            if not any(u is row or u in row.allowed for row in own for u in used):
                crossings.append(f'{path}:{line}: "{header}" is in {used[0].title}, '
                                 f"which {own[0].title} may not use")
    for crossing in crossings:
        print(f"check-layers: {crossing}")
    if crossings:
        sys.exit(1)
    print(f"check-layers: {len(tracked)} files keep to the {len(rows)} rows of the layer table")


if __name__ == "__main__":
    main()
