#!/usr/bin/env python3
"""No test waits for fixed seconds.

    fixed_waits_test.py ROOT

A sleep in a test script is either a poll (inside a loop that checks, and
so ends as soon as what it waits for is there) or a span in which nothing
may happen (the run must not go on while a menu is open): that one is
marked on its line with "# a span to watch". A fixed sleep in place of a
wait passes on a quiet machine and fails on a loaded one, which is why it
has to be found by reading, not by running. Python's injected delays (a
FUSE file system that stalls on purpose) are marked "# the injected delay".

Looks at tests/**/*.sh and tests/**/*.py, but for tests/manual (checks a
person runs by hand beside LibreOffice). Exits 1 with each fixed sleep's
file and line.
"""

import ast
import pathlib
import re
import sys
import tempfile

SPAN = "# a span to watch"
DELAY = "# the injected delay"

# Shell words that open and close a loop's body, and the sleep itself.
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*|\S")


def shell_words(line):
    """The line's words without its comment and its quoted texts."""
    out, quote, i = [], None, 0
    text = ""
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\" and quote == '"':
                i += 2
                continue
            if c == quote:
                quote = None
            i += 1
            continue
        if c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1] in " \t;(|&"):
            break
        else:
            text += c
        i += 1
    return WORD.findall(text)


def shell_fixed_sleeps(path):
    found, depth = [], 0
    heredoc = None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if heredoc:
            if line.strip() == heredoc:
                heredoc = None
            continue
        words = shell_words(line)
        opened = re.search(r"<<-?\s*'?\"?([A-Za-z_]+)", line)
        for i, word in enumerate(words):
            if word in ("do",):
                depth += 1
            elif word == "done":
                depth = max(0, depth - 1)
            elif word == "sleep" and depth == 0 and SPAN not in line:
                # `command -v sleep` and the like name it without calling it.
                if i > 0 and words[i - 1] in ("-v", "which", "type"):
                    continue
                found.append(number)
        if opened:
            heredoc = opened.group(1)
    return found


def python_fixed_sleeps(path):
    source = path.read_text()
    lines = source.splitlines()
    found = []

    def visit(node, in_loop):
        for child in ast.iter_child_nodes(node):
            loop = in_loop or isinstance(child, (ast.For, ast.While, ast.AsyncFor))
            # A function's body runs where it is called: a loop around the
            # definition says nothing about the calls.
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
                loop = False
            if (isinstance(child, ast.Call) and isinstance(child.func, ast.Attribute)
                    and child.func.attr == "sleep" and not in_loop):
                line = lines[child.lineno - 1]
                if SPAN not in line and DELAY not in line:
                    found.append(child.lineno)
            visit(child, loop)

    visit(ast.parse(source, str(path)), False)
    return found


# The reading itself, on small scripts: (suffix, text, the lines it must find).
CASES = [
    (".sh", "until ready; do\n  sleep 0.02\ndone\n", []),
    (".sh", "for _ in $(seq 50); do kill -0 $p || break; sleep 0.1; done\n", []),
    (".sh", "start_menu\nsleep 0.05\ncheck_menu\n", [2]),
    (".sh", "sleep 0.3  # a span to watch\n", []),
    (".sh", "echo 'sleep 1' # sleep\ncat <<EOF\nsleep 2\nEOF\nsleep 3\n", [5]),
    (".sh", "f() {\n  sleep 1\n}\nwhile f; do :; done\n", [2]),
    (".py", "import time\nwhile not ready():\n    time.sleep(0.02)\n", []),
    (".py", "import time\nstart()\ntime.sleep(1)\n", [3]),
    (".py", "import time\nfor x in y:\n    def f():\n        time.sleep(1)\n", [4]),
    (".py", "import time\ntime.sleep(s)  # the injected delay\n", []),
]


def check_reading(scratch):
    for number, (suffix, text, want) in enumerate(CASES):
        path = scratch / f"case{number}{suffix}"
        path.write_text(text)
        got = shell_fixed_sleeps(path) if suffix == ".sh" else python_fixed_sleeps(path)
        if got != want:
            print(f"the reading of case {number} ({text!r}) found lines {got}, not {want}", file=sys.stderr)
            return False
    return True


def main():
    root = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as scratch:
        if not check_reading(pathlib.Path(scratch)):
            return 1
    tests = root / "tests"
    bad = []
    for path in sorted(tests.rglob("*")):
        if not path.is_file() or (tests / "manual") in path.parents:
            continue
        if path.suffix == ".sh":
            lines = shell_fixed_sleeps(path)
        elif path.suffix == ".py":
            lines = python_fixed_sleeps(path)
        else:
            continue
        bad += [f"{path.relative_to(root)}:{n}" for n in lines]
    if bad:
        print("A fixed sleep where a test should wait for what it needs (poll in a loop with a deadline,"
              " as wait_for does); a span in which nothing may happen is marked '" + SPAN + "':",
              file=sys.stderr)
        for where in bad:
            print("  " + where, file=sys.stderr)
        return 1
    print("no fixed sleep in the tests' scripts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
