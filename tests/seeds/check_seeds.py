#!/usr/bin/env python3
"""Checks that the seed corpora in fuzz/corpus/ are exactly what fuzz/make_seeds.py writes: the
script runs into a fresh private folder, and both trees must hold the same files with the same
bytes. Usage: check_seeds.py SOURCE_DIR. A difference is mended by running
`python3 fuzz/make_seeds.py` and committing what it changes (inputs found by fuzzing go in
fuzz/kept/ or fuzz/regressions/, not in the corpus)."""
import os
import shutil
import subprocess
import sys
import tempfile


def files_under(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = path
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    source = sys.argv[1]
    # The seeds of the command's TIFF reader include what tiffcp makes; without it the script
    # writes fewer files, which is no fault of the corpus.
    if shutil.which("tiffcp") is None:
        print("tiffcp (Debian package libtiff-tools) is not installed; "
              "scripts/install-deps.sh installs it")
        return 1
    folder = tempfile.mkdtemp(prefix="epsfilt-seeds-check-")  # mode 0700, a name of its own
    try:
        written_root = os.path.join(folder, "corpus")
        run = subprocess.run([sys.executable, os.path.join(source, "fuzz", "make_seeds.py"),
                              "--into", written_root], capture_output=True, text=True)
        if run.returncode != 0:
            print("fuzz/make_seeds.py failed:\n" + run.stdout + run.stderr)
            return 1
        written = files_under(written_root)
        committed = files_under(os.path.join(source, "fuzz", "corpus"))
        problems = []
        problems += ["not written by the script: fuzz/corpus/" + name
                     for name in sorted(set(committed) - set(written))]
        problems += ["missing from fuzz/corpus: " + name
                     for name in sorted(set(written) - set(committed))]
        problems += ["differs from what the script writes: fuzz/corpus/" + name
                     for name in sorted(set(written) & set(committed))
                     if read(written[name]) != read(committed[name])]
        if not written:
            problems.append("the script wrote no seeds at all")
        for problem in problems[:20]:
            print(problem)
        if len(problems) > 20:
            print("... and %d more" % (len(problems) - 20))
        if problems:
            print("Run python3 fuzz/make_seeds.py and commit what it changes.")
            return 1
        print("%d seeds, as fuzz/make_seeds.py writes them" % len(written))
        return 0
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
