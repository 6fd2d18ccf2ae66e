#!/usr/bin/env python3
"""Shows that the torture runner can fail: it is pointed at wrappers around the CLI that each
plant one fault, and must report each as a violation of the kind that fault is, while the
wrapper that plants nothing passes the same runs.

    selftest.py --cli PATH
"""

import argparse
import os
import re
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Each wrapper runs the real CLI ($REAL) and then lies in one way. "$1" is the command.
PRELUDE = """#!/bin/bash
REAL=%(real)s
"""

VARIANTS = {
    # Plants nothing: the runs it takes part in must pass.
    "honest": ("", []),
    # Every put of a source that is not empty fails (a file size limit of 0 blocks), and the
    # wrapper says that it stored it.
    "a failed put reported stored": ("""
if [ "$1" = put ]; then
  (ulimit -f 0; "$REAL" "$@") >/dev/null 2>&1
  for f in "${@:3}"; do
    case "$f" in --*) continue;; esac
    echo "stored $(basename "$f"): 1 file, $(stat -c %s "$f") bytes"
  done
  exit 0
fi
exec "$REAL" "$@"
""", ["image lost", "wrong bytes"]),
    # A put that succeeded, whose stored file then loses its last byte.
    "a put that truncates what it stored": ("""
"$REAL" "$@"; code=$?
if [ "$1" = put ] && [ $code = 0 ]; then
  for f in "${@:3}"; do
    case "$f" in --*) continue;; esac
    t="$2/_iso/$(basename "$f")"
    s=$(stat -c %s "$t")
    [ "$s" -gt 0 ] && truncate -s $((s - 1)) "$t"
  done
fi
exit $code
""", ["wrong bytes"]),
    # A copy-back that drops its last block of 128 KiB.
    "a get that drops its last block": ("""
"$REAL" "$@"; code=$?
if [ "$1" = get ] && [ $code = 0 ]; then
  to=""; prev=""
  for a in "$@"; do [ "$prev" = --to ] && to="$a"; prev="$a"; done
  for f in "$to"/*; do
    [ -f "$f" ] || continue
    s=$(stat -c %s "$f")
    n=$(( s > 131072 ? s - 131072 : 0 ))
    [ "$s" -gt 0 ] && truncate -s $n "$f"
  done
fi
exit $code
""", ["copy not whole"]),
    # A deletion that also removes a file beside the store.
    "an rm that writes outside the store": ("""
"$REAL" "$@"; code=$?
if [ "$1" = rm ] && [ $code = 0 ]; then
  rm -f "$2/keep.txt"
fi
exit $code
""", ["changed outside the store"]),
    # A hash that gives the digest of other bytes.
    "a hash of the wrong bytes": ("""
if [ "$1" = hash ] && [ "$3" != --check ]; then
  "$REAL" "$@" | sed -e 's/^\\(\\\\\\?\\)0/\\1f/;t' -e 's/^\\(\\\\\\?\\)[1-9a-f]/\\10/'
  exit ${PIPESTATUS[0]}
fi
exec "$REAL" "$@"
""", ["wrong hash"]),
    # A listing that calls an image complete while its last part is missing: every chain file
    # but the image's own is left out of what it names.
    "a list that hides a missing part": ("""
if [ "$1" = list ]; then
  "$REAL" "$@" | /usr/bin/python3 -c '
import json, sys
images = json.load(sys.stdin)
for image in images:
    image["files"] = image["files"][:1]
    image["size"] = image["files"][0]["size"]
    image["status"] = "complete"
json.dump(images, sys.stdout)'
  exit ${PIPESTATUS[0]}
fi
if [ "$1" = put ]; then
  "$REAL" "$@"; code=$?
  # Moves the last 4 KiB of every stored image into its second part, so that its first
  # part is missing (the real listing calls it incomplete); the wrapped list says it is whole.
  for f in "${@:3}"; do
    case "$f" in --*) continue;; esac
    t="$2/_iso/$(basename "$f")"
    s=$(stat -c %s "$t" 2>/dev/null) || continue
    [ "$s" -gt 4096 ] || continue
    tail -c 4096 "$t" > "${t%.*}.is2"
    truncate -s $((s - 4096)) "$t"
  done
  exit $code
fi
exec "$REAL" "$@"
""", ["wrong bytes"]),
}


def make_wrapper(folder, name, body, real):
    path = os.path.join(folder, re.sub(r"[^a-z]+", "-", name).strip("-"))
    with open(path, "w") as f:
        f.write(PRELUDE % {"real": real} + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--runs", type=int, default=12,
                   help="the runs of each variant: a planted fault must be caught within them "
                        "(a count, not a time, so that a loaded machine changes nothing)")
    p.add_argument("--seconds", type=float, default=300,
                   help="an upper bound on each variant's time, far above what the runs take")
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    real = os.path.abspath(args.cli)
    failures = []
    with tempfile.TemporaryDirectory(prefix="tessaly-torture-selftest-") as folder:
        for name, (body, kinds) in VARIANTS.items():
            wrapper = make_wrapper(folder, name, body or 'exec "$REAL" "$@"\n', real)
            run = subprocess.run(
                [sys.executable, os.path.join(HERE, "torture.py"), "--cli", wrapper,
                 "--runs", str(args.runs), "--seconds", str(args.seconds),
                 "--seed", str(args.seed), "--volumes", "ext4",
                 "--faults", "none", "--no-big", "--programs", "1", "--shrink-seconds", "5",
                 "--report-dir", folder],
                capture_output=True, text=True, timeout=600)
            found = re.search(r"^VIOLATION \[([^\]]+)\]", run.stdout, re.M)
            if not kinds:
                ok = run.returncode == 0
                what = "held" if ok else f"failed: {run.stdout[-2000:]}{run.stderr[-2000:]}"
            else:
                ok = run.returncode == 1 and found and found.group(1) in kinds
                what = (f"caught as [{found.group(1)}]" if found else
                        f"not caught (exit {run.returncode}): {run.stdout[-1500:]}"
                        f"{run.stderr[-1500:]}")
                if found and found.group(1) not in kinds:
                    what += f", but the fault is {' or '.join(kinds)}"
                replay = re.search(r"^    scripts/torture .*--replay .*$", run.stdout, re.M)
                if ok and not replay:
                    ok, what = False, what + ", with no replay command"
            print(f"{'ok  ' if ok else 'FAIL'} {name}: {what}", flush=True)
            if not ok:
                failures.append(name)
    if failures:
        print(f"selftest: {len(failures)} variant(s) not as expected: {', '.join(failures)}")
        return 1
    print("selftest: every planted fault was caught, and the honest wrapper passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
