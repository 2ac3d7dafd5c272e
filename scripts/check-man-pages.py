#!/usr/bin/env python3
"""Checks that a man page names every command and option its program's --help lists.

    check-man-pages.py PROGRAM MANPAGE [PROGRAM MANPAGE ...]

The words checked are those of the synopsis lines of --help: the usage lines
and, under "Commands:", each command's own column (command and subcommand
names, --options), plus every --option anywhere in the text. Placeholders in
capitals (DIR, USER) are left out. Exit 1 naming what a page lacks.
"""
import re
import subprocess
import sys


def help_words(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    name = program.rsplit("/", 1)[-1]
    words = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text))
    in_commands = False
    for line in text.splitlines():
        if line.startswith("Commands:") or line.startswith("Options:"):
            in_commands = True
            continue
        if not line.startswith(" ") and line.strip():
            in_commands = False
        usage = re.match(r"^(?:Usage:)?\s+" + re.escape(name) + r"(\s.*)?$", line)
        if usage:
            rest = usage.group(1) or ""
        elif in_commands and re.match(r"^  \S", line):
            rest = " " + line[2:]
        else:
            continue
        # The synopsis column ends where two spaces begin the description.
        synopsis = "" if rest.startswith("  ") else re.split(r"\s{2,}", rest)[0]
        for token in re.split(r"[\s\[\]|]+", synopsis):
            if re.fullmatch(r"--?[a-z][a-z-]*|[a-z][a-z-]*", token):
                words.add(token)
    return words


def page_text(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"\\f(?:\[[^]]*\]|\(..|.)", "", text)  # font changes
    return text.replace("\\-", "-").replace("\\&", "")


def main(argv):
    if len(argv) < 3 or len(argv) % 2 == 0:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    for program, page in zip(argv[1::2], argv[2::2]):
        text = page_text(page)
        words = help_words(program)
        missing = sorted(w for w in words if not re.search(r"(?<![\w-])" + re.escape(w) + r"(?![\w-])", text))
        if missing:
            failed = True
            print(f"{page} lacks what {program} --help lists: {' '.join(missing)}")
        else:
            print(f"{page}: all {len(words)} commands and options of --help ({' '.join(sorted(words))})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
