"""Every relative link in the Markdown files named on standard input (NUL-separated) names a
file or folder that exists, and every #anchor a heading of the page it points into, as GitHub
names headings. Prints each broken link with its page and line; exits 1 when there is one."""
import os
import re
import sys

_headings = {}


def headings(path):
    if path not in _headings:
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
        _headings[path] = names
    return _headings[path]


def main():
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


if __name__ == "__main__":
    main()
