#!/usr/bin/env python3
"""The documentation's links lead somewhere: every relative link of the README, HACKING.md, docs/ and
bench/README.md names a file of the tree, and a link to a heading (FILE.md#anchor) names a heading of
that file, as a Markdown viewer makes its anchors; and docs/README.md, the guide's index, links every
page of docs/guide/, so that no page is out of a reader's reach.
    docs-links.py <source dir>"""
import glob
import os
import re
import sys

root = sys.argv[1]


def anchors(path):
    found = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
            m = None if in_code else re.match(r"^#+ (.*)", line)
            if m:
                text = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower())
                found.add(text.replace(" ", "-"))
    return found


pages = ["README.md", "HACKING.md", "bench/README.md"] + sorted(
    os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "**", "*.md"), recursive=True))
failures = 0
for page in pages:
    path = os.path.join(root, page)
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    for link in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", link):
            continue
        target, _, anchor = link.partition("#")
        target_path = os.path.normpath(os.path.join(os.path.dirname(path), target)) if target else path
        if not os.path.exists(target_path):
            print(f"{page}: the link {link} leads to no file")
            failures += 1
        elif anchor and target_path.endswith(".md") and anchor not in anchors(target_path):
            print(f"{page}: the link {link} names no heading of {os.path.relpath(target_path, root)}")
            failures += 1
with open(os.path.join(root, "docs", "README.md"), encoding="utf-8") as f:
    indexed = {os.path.normpath(link.partition("#")[0]) for link in re.findall(r"\]\(([^)\s]+)\)", f.read())}
for page in sorted(glob.glob(os.path.join(root, "docs", "guide", "*.md"))):
    if os.path.relpath(page, os.path.join(root, "docs")) not in indexed:
        print(f"docs/README.md: no link to the guide's page {os.path.relpath(page, root)}")
        failures += 1
sys.exit(1 if failures else 0)
