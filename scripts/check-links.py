#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every link of the project's Markdown files leads somewhere: a file or a
folder of the tree, and where it names a heading (#…), a heading of that
file, as GitHub makes its anchors.

    check-links.py SOURCE_FOLDER
"""

import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def anchor(heading):
    """GitHub's anchor for a heading: lower case, spaces as hyphens, and
    nothing but letters, digits, hyphens and underscores."""
    text = re.sub(r"`([^`]*)`", r"\1", heading).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors_of(path):
    found, fenced = set(), False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and (match := HEADING.match(line)):
            found.add(anchor(match.group(1)))
    return found


def links_of(path):
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and not line.startswith("    "):
            for match in LINK.finditer(line):
                yield number, match.group(1)


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = [root / "README.md", root / "HACKING.md", *sorted((root / "docs").glob("*.md"))]
    broken = []
    for page in pages:
        for number, target in links_of(page):
            if re.match(r"^[a-z]+:", target):
                continue  # a web address: not the tree's to check
            name, _, heading = target.partition("#")
            destination = (page.parent / name).resolve() if name else page
            where = f"{page.relative_to(root)}:{number}: {target}"
            if not destination.exists():
                broken.append(f"{where}: no such file")
            elif heading and (destination.suffix != ".md" or heading not in anchors_of(destination)):
                broken.append(f"{where}: no such heading")
    for line in broken:
        print(f"check-links: {line}", file=sys.stderr)
    if broken:
        sys.exit(1)
    print(f"check-links: every link of {len(pages)} pages leads somewhere")


if __name__ == "__main__":
    main()
