#!/usr/bin/env python3
"""Applies one-line mutations of input-handling code, one at a time, and reports those the tests
do not catch.

Each mutation in the list (scripts/mutations.txt unless --list says otherwise) names a file, the
text of one of its lines and what replaces it:

    @ tools/imageio/pnm.cpp  tests=^(cli|imageio)\.
    - if (value > kMaxPnmNumber) return -1;
    + (void)kMaxPnmNumber;

The '-' text must match exactly one line of the file once leading and trailing white space are
set aside; the '+' text takes its place with the line's indentation (an empty '+' removes the
line). Options on the '@' line: tests=REGEX runs only the ctest tests that match (each case is
a test of its own, named folder.suite.case; a REGEX that matches none makes the mutation stale,
never uncaught or caught), preset=NAME
builds that preset instead of native (asan finds writes past an array that nothing else sees).

The tree is copied once (the files git knows, as they are in the working tree, so uncommitted
tests count) into a private temporary folder, built there for each preset used, and every
mutation is applied to that copy, built, tested and taken back; the working tree is never
touched. A mutation is caught when the build or a test fails. Run by hand, never by CI:

    scripts/mutate.py                      # every mutation in the list
    scripts/mutate.py --only pnm.cpp -j 6  # those whose file path contains "pnm.cpp"
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Mutation:
    def __init__(self, path, options, original, replacement, line_number):
        self.path = path
        self.options = options
        self.original = original
        self.replacement = replacement
        self.line_number = line_number  # in the list, for messages

    def label(self):
        return "%s: %s -> %s" % (self.path, self.original, self.replacement or "(removed)")


def read_list(path):
    mutations = []
    current = None
    with open(path, encoding="utf-8") as listing:
        for number, raw in enumerate(listing, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("@"):
                fields = line[1:].split()
                if not fields:
                    raise SystemExit("%s:%d: a file is needed after '@'" % (path, number))
                options = dict(f.split("=", 1) for f in fields[1:] if "=" in f)
                current = {"path": fields[0], "options": options, "line": number}
            elif line.startswith("-") and current is not None and "original" not in current:
                current["original"] = line[1:].strip()
            elif line.startswith("+") and current is not None and "original" in current:
                mutations.append(Mutation(current["path"], current["options"],
                                          current["original"], line[1:].strip(),
                                          current["line"]))
                current = None
            else:
                raise SystemExit("%s:%d: expected '@ file', '- line' or '+ line'" % (path, number))
    if current is not None:
        raise SystemExit("%s:%d: a mutation without its '-' and '+' lines" % (path,
                                                                             current["line"]))
    return mutations


def copy_tree(source, destination):
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for name in listed.decode().split("\0"):
        if not name or not os.path.isfile(os.path.join(source, name)):
            continue
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target)


def run(command, cwd, log, timeout):
    with open(log, "ab") as out:
        out.write(("\n$ %s\n" % " ".join(command)).encode())
        out.flush()
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            out.write(b"timed out\n")
            return -1


def apply(tree, mutation):
    """Returns the file's original text, or None when the line is not found exactly once."""
    path = os.path.join(tree, mutation.path)
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as source:
        text = source.read()
    lines = text.split("\n")
    matches = [i for i, line in enumerate(lines) if line.strip() == mutation.original]
    if len(matches) != 1:
        return None
    i = matches[0]
    indent = lines[i][:len(lines[i]) - len(lines[i].lstrip())]
    lines[i] = indent + mutation.replacement if mutation.replacement else ""
    with open(path, "w", encoding="utf-8") as target:
        target.write("\n".join(lines))
    return text


def matches_a_test(tree, preset, mutation, log):
    """Whether the mutation's tests= names at least one ctest test of the preset: ctest passes
    a run that matches none, which would count a mutation no test ran as uncaught."""
    command = ["ctest", "--preset", preset, "-N", "-R", mutation.options["tests"]]
    listing = subprocess.run(command, cwd=tree, capture_output=True, text=True)
    with open(log, "a", encoding="utf-8") as out:
        out.write("\n$ %s\n%s" % (" ".join(command), listing.stdout))
    for line in listing.stdout.splitlines():
        if line.startswith("Total Tests:"):
            return int(line.split(":", 1)[1]) > 0
    return False


def restore(tree, mutation, text):
    with open(os.path.join(tree, mutation.path), "w", encoding="utf-8") as target:
        target.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--list", default=os.path.join(here, "scripts", "mutations.txt"))
    parser.add_argument("--only", default="", help="mutations whose file path contains this")
    parser.add_argument("--work", default="", help="the folder for the copy (default: a new one)")
    parser.add_argument("--keep", action="store_true", help="keep the copy and its builds")
    parser.add_argument("-j", "--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=int, default=900, help="seconds for a build or a test run")
    args = parser.parse_args()

    mutations = [m for m in read_list(args.list) if args.only in m.path]
    work = args.work or tempfile.mkdtemp(prefix="epsfilt-mutate-")
    tree = os.path.join(work, "tree")
    log = os.path.join(work, "mutate.log")
    print("copy and log in %s" % work, flush=True)
    if not os.path.isdir(tree):
        copy_tree(here, tree)

    configured = set()
    results = []
    for n, mutation in enumerate(mutations, 1):
        preset = mutation.options.get("preset", "native")
        if preset not in configured:
            if (run(["cmake", "--preset", preset], tree, log, args.timeout) != 0 or
                    run(["cmake", "--build", "--preset", preset, "-j", str(args.jobs)], tree, log,
                        args.timeout * 4) != 0):
                raise SystemExit("the unmutated %s build fails: see %s" % (preset, log))
            # A suite that fails unmutated would count every mutation as caught.
            if run(["ctest", "--preset", preset, "-j", str(args.jobs), "--timeout",
                    str(args.timeout)], tree, log, args.timeout * 2) != 0:
                raise SystemExit("the unmutated %s tests fail: see %s" % (preset, log))
            configured.add(preset)
        started = time.time()
        text = apply(tree, mutation)
        if text is None:
            outcome = "stale (the line is not in the file exactly once)"
        elif "tests" in mutation.options and not matches_a_test(tree, preset, mutation, log):
            restore(tree, mutation, text)
            outcome = "stale (tests=%s matches no test)" % mutation.options["tests"]
        else:
            try:
                if run(["cmake", "--build", "--preset", preset, "-j", str(args.jobs)], tree, log,
                       args.timeout) != 0:
                    outcome = "caught (does not build)"
                else:
                    command = ["ctest", "--preset", preset, "-j", str(args.jobs),
                               "--timeout", str(args.timeout)]
                    if "tests" in mutation.options:
                        command += ["-R", mutation.options["tests"]]
                    outcome = ("caught" if run(command, tree, log, args.timeout * 2) != 0 else
                               "NOT CAUGHT")
            finally:
                restore(tree, mutation, text)
        results.append((mutation, outcome))
        print("[%d/%d] %-10s %s (%.0f s)" % (n, len(mutations), outcome.split(" ")[0],
                                              mutation.label(), time.time() - started),
              flush=True)

    # Leave the copy's builds matching its sources for a later run with --work.
    for preset in configured:
        run(["cmake", "--build", "--preset", preset, "-j", str(args.jobs)], tree, log,
            args.timeout)
    caught = sum(1 for _, outcome in results if outcome.startswith("caught"))
    missed = [(m, o) for m, o in results if o == "NOT CAUGHT"]
    stale = [(m, o) for m, o in results if o.startswith("stale")]
    print("\n%d mutations: %d caught, %d not caught, %d stale" %
          (len(results), caught, len(missed), len(stale)))
    for mutation, outcome in missed + stale:
        print("  %s  %s (list line %d)" % (outcome, mutation.label(), mutation.line_number))
    if not args.keep and not args.work:
        shutil.rmtree(work)
    return 1 if missed or stale else 0


if __name__ == "__main__":
    sys.exit(main())
