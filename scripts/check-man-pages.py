#!/usr/bin/env python3
"""Checks that a man page names every command and option its program's --help lists.

    check-man-pages.py [--readme README] PROGRAM MANPAGE [PROGRAM MANPAGE ...]

The words checked are those of the synopsis lines of --help: the usage lines
and, under "Commands:", each command's own column (command and subcommand
names, --options), plus every --option anywhere in the text. Placeholders in
capitals (DIR, USER) are left out. Exit 1 naming what a page lacks.

With --readme, the files said to live in the program folder agree in every
place that lists them: the paragraph of --help beginning "Program folder" or
"Files:", the man page's PROGRAM FOLDER section (else its FILES section) and
the README from "**The program folder**" to its next heading. There, each
sentence naming the program folder (or directory) before the current one
lists program-folder files, one naming the current folder first lists
current-folder files. None of them may list a file the program no longer
uses, nor say that one window runs per user.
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


FILE_NAME = re.compile(r"(?<![\w./-])(SMS\.json|smsLog\.txt|sms(?:\.[a-z0-9]+)+|log/)(?![\w/-])")
PROGRAM_FOLDER = re.compile(r"program (?:folder|directory)", re.I)
CURRENT_FOLDER = re.compile(r"current (?:folder|directory)", re.I)
# Files the program once kept and no longer uses, and wording it outgrew.
STALE_FILES = {"sms.resume"}
STALE_WORDING = re.compile(r"window[^.]*\bper user\b", re.I)


def folder_files(block):
    """(program-folder files, current-folder files) named in a block of text."""
    program, current = set(), set()
    text = re.sub(r"[`*]", "", " ".join(block.split()))
    for sentence in re.split(r"(?<=[.;])\s+", text):
        p, c = PROGRAM_FOLDER.search(sentence), CURRENT_FOLDER.search(sentence)
        if not p and not c:
            continue
        into = program if p and (not c or p.start() < c.start()) else current
        into.update(FILE_NAME.findall(sentence))
    return program, current


def help_block(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    for paragraph in re.split(r"\n\s*\n", text):
        if paragraph.startswith("Program folder") or paragraph.startswith("Files:"):
            return paragraph
    return None


def page_section(path):
    text = page_text(path)
    sections = {}
    for part in re.split(r"^\.SH ", text, flags=re.M)[1:]:
        title, _, body = part.partition("\n")
        sections[title.strip().strip('"')] = re.sub(r"^\.\S*\s?", "", body, flags=re.M)
    return sections.get("PROGRAM FOLDER", sections.get("FILES"))


def readme_block(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find("**The program folder**")
    if start < 0:
        return None
    end = text.find("\n## ", start)
    return text[start : end if end >= 0 else len(text)]


def check_file_lists(readme, pairs):
    places = {readme: readme_block(readme)}
    stale_texts = {readme: open(readme, encoding="utf-8").read()}
    for program, page in pairs:
        block = help_block(program)
        if block is None:
            continue  # a program without a program folder
        places[f"{program} --help"] = block
        places[page] = page_section(page)
        stale_texts[page] = page_text(page)
        stale_texts[f"{program} --help"] = block
    failed = False
    lists = {}
    for place, block in places.items():
        if block is None:
            print(f"{place}: no list of the program folder's files")
            failed = True
            continue
        lists[place] = folder_files(block)
    reference = lists.get(readme, (set(), set()))[0]
    for place, (program, current) in lists.items():
        problems = []
        if program != reference:
            problems.append(
                f"program folder {' '.join(sorted(program))} (README: {' '.join(sorted(reference))})"
            )
        if "sms.db3" not in current or program & current:
            problems.append(f"current folder {' '.join(sorted(current))}")
        if (program | current) & STALE_FILES:
            problems.append(f"no longer used: {' '.join(sorted((program | current) & STALE_FILES))}")
        if problems:
            failed = True
            print(f"{place}: " + "; ".join(problems))
        else:
            print(f"{place}: program folder {' '.join(sorted(program))}; current folder {' '.join(sorted(current))}")
    for place, text in stale_texts.items():
        for match in STALE_WORDING.finditer(" ".join(text.split())):
            failed = True
            print(f"{place}: says \"{match.group(0)}\"; one window runs per program folder")
    return failed


def main(argv):
    readme = None
    if len(argv) > 2 and argv[1] == "--readme":
        readme = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) < 3 or len(argv) % 2 == 0:
        print(__doc__, file=sys.stderr)
        return 2
    failed = bool(readme) and check_file_lists(readme, list(zip(argv[1::2], argv[2::2])))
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
