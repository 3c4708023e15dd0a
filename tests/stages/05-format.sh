#!/usr/bin/env bash
# The tree is formatted as .clang-format says: every C++ file as clang-format leaves it; and
# the links of its Markdown files lead where they say.
set -euo pipefail
top="${TAREL_TOP:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$top"
format=$(command -v clang-format || command -v clang-format-14 || true)
[ -n "$format" ] || { echo "clang-format is not installed (Debian: clang-format)"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if ! "$format" --dry-run -Werror "${files[@]}"; then
  echo "not formatted: run  clang-format -i \$(git ls-files '*.cpp' '*.hpp')"
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"

# Every relative link in the tree's Markdown files names a file or folder that exists, and
# every #anchor a heading of the page it points into (as GitHub names headings).
python=$(command -v python3 || true)
[ -n "$python" ] || { echo "python3 is not installed (Debian: python3)"; exit 1; }
git ls-files -z '*.md' | "$python" -c '
import os, re, sys
def headings(path, cache={}):
    if path not in cache:
        names, seen, fenced = set(), {}, False
        for line in open(path, encoding="utf-8"):
            if line.startswith("```"):
                fenced = not fenced
            m = None if fenced else re.match(r"#{1,6} +(.*?) *#* *$", line)
            if m:
                text = re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", m.group(1)).replace("`", "")
                slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
                n = seen.get(slug, 0)
                seen[slug] = n + 1
                names.add(slug if n == 0 else f"{slug}-{n}")
        cache[path] = names
    return cache[path]
files = [f for f in sys.stdin.read().split("\0") if f]
broken, count = [], 0
for page in files:
    fenced = False
    for number, line in enumerate(open(page, encoding="utf-8"), 1):
        if line.startswith("```"):
            fenced = not fenced
        if fenced:
            continue
        line = re.sub(r"`[^`]*`", "", line)
        targets = re.findall(r"\]\(([^)\s]+)\)", line) + re.findall(r"^\[[^]]+\]: *(\S+)", line)
        for target in targets:
            if re.match(r"[a-z]+:", target):
                continue
            count += 1
            path, _, anchor = target.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(path):
                broken.append(f"{page}:{number}: {target}: no such file")
            elif anchor and path.endswith(".md") and anchor not in headings(path):
                broken.append(f"{page}:{number}: {target}: no such heading in {path}")
for line in broken:
    print(line)
if broken:
    sys.exit(1)
print(f"{count} links in {len(files)} Markdown files lead where they say")
'
