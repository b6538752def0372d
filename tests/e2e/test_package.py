"""The Debian package as a user gets it: built from this build, installed
with apt, run from its installed paths and from its menu entry's command,
and removed again. It changes the machine's /usr, so it runs only as root
where apt is at hand and no batterlark package is installed already; it then
ends with status 77, which CTest counts as skipped. Runs on one machine take
turns through a lock, so that two builds never install at once."""

import fcntl
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import fixtures
from harness import case, check, main

SKIPPED = 77
LOCK = Path("/var/lock/batterlark-package-test.lock")
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIPPED)


def installed_version():
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "batterlark"], capture_output=True, text=True)
    return done.returncode == 0 and "installed" in done.stdout.split()


def run(command, what, timeout=600, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **options)
    check(done.returncode == 0, f"{what} failed ({done.returncode}): {(done.stderr or done.stdout).strip()[-400:]}")
    return done.stdout


def menu_command(entry):
    """The Exec line of a .desktop file, without its field codes."""
    for line in Path(entry).read_text().splitlines():
        if line.startswith("Exec="):
            return [word for word in shlex.split(line[len("Exec="):]) if not word.startswith("%")]
    raise AssertionError(f"{entry} has no Exec line")


@case
def package_installs_runs_and_removes(session):
    if os.geteuid() != 0:
        skip("installing a package needs root")
    if not shutil.which("apt-get") or not shutil.which("cpack"):
        skip("apt-get or cpack is missing")
    LOCK.parent.mkdir(parents=True, exist_ok=True)
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if installed_version():
            skip("a batterlark package is installed already: it is not this test's to replace")
        build = Path(os.environ["E2E_BUILD_DIR"])
        out = session.scratch / "package"
        run(["cpack", "--config", str(build / "CPackConfig.cmake"), "-B", str(out)], "cpack")
        debs = sorted(out.glob("batterlark_*.deb"))
        check(len(debs) == 1, f"cpack made {debs}")
        try:
            run([*APT, "install", str(debs[0])], "apt-get install", env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
            version = run(["/usr/bin/batterlark", "--version"], "batterlark --version", cwd=session.scratch)
            check(version.startswith("batterlark "), f"--version said {version!r}")
            sounds = run(["/usr/bin/batterlark", "--list-sounds"], "batterlark --list-sounds", cwd=session.scratch)
            check([line.split()[0] for line in sounds.splitlines()] == fixtures.SLOT_NAMES,
                  f"--list-sounds said {sounds[:200]!r}")
            check(Path("/usr/share/man/man6/batterlark.6").is_file(), "no manual page batterlark(6)")
            # The menu's command, as a desktop starts it: the window opens on
            # the default kit and the close button ends it with 0.
            command = menu_command("/usr/share/applications/batterlark.desktop")
            check(command == ["batterlark"], f"the menu entry runs {command}")
            program = shutil.which(command[0], path="/usr/bin")
            started = session.start(program, "Batterlark", cwd=session.scratch)
            started.window()
            started.close_and_expect_exit_zero()
        finally:
            run([*APT, "purge", "batterlark"], "apt-get purge")
        check(not Path("/usr/bin/batterlark").exists() and not installed_version(), "the package did not go")


if __name__ == "__main__":
    sys.exit(main())
