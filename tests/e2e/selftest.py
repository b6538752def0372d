"""Runs every case of the end-to-end scripts named on the command line
against programs that do nothing (they exit at once with status 0) and checks
that every case fails: a case that passed would be a check that cannot fail.

usage: selftest.py SCRIPT... (test_scanlark and the like, without .py)"""

import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent


def cases(scripts):
    for script in scripts:
        listed = subprocess.run([sys.executable, HERE / script, "--list"], capture_output=True, text=True, check=True)
        for case in listed.stdout.split():
            yield script, case


def outcome(script_and_case, env):
    script, case = script_and_case
    done = subprocess.run([sys.executable, HERE / script, case], capture_output=True, text=True, env=env, timeout=120)
    return script, case, done.returncode, (done.stdout.strip().splitlines() or [""])[0]


def main():
    nothing = shutil.which("true")
    env = dict(os.environ, BATTERLARK=nothing, SCANLARK=nothing)
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: outcome(c, env), cases(f"{name}.py" for name in sys.argv[1:])))
    if not results:
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    passed = [f"{script} {case}" for script, case, status, _ in results if status == 0]
    for script, case, status, line in results:
        print(f"{script} {case}: {line}")
    if passed:
        print(f"FAIL: {len(passed)} cases pass against a program that does nothing: {', '.join(passed)}")
        return 1
    print(f"PASS: all {len(results)} cases fail against a program that does nothing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
