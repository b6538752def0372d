"""The Debian packages as a user gets them: built from this tree as
`make package` builds them, checked by lintian, hardening-check and
appstreamcli, installed with apt, run from their installed paths and from the
menu entry's command, and purged again. It changes the machine's /usr, so it
runs only as root where apt is at hand and no batterlark package is installed
already, and not in the sanitizer build; it then ends with status 77, which
CTest counts as skipped. Runs on one machine take turns through a lock, so
that two builds never install at once."""

import fcntl
import os
import shlex
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import fixtures
from harness import case, check, instrumented, main

SKIPPED = 77
LOCK = Path("/var/lock/batterlark-package-test.lock")
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]
TREE = Path(__file__).resolve().parents[2]
PACKAGES = ["batterlark", "batterlark-data"]
PROGRAMS = [Path("/usr/libexec/batterlark/batterlark"), Path("/usr/libexec/batterlark/scanlark")]
METAINFO = Path("/usr/share/metainfo/org.batterlark.Batterlark.metainfo.xml")
# What the packages put on the machine, and purging takes away.
INSTALLED_PATHS = [Path("/usr/bin/batterlark"), Path("/usr/bin/scanlark"), Path("/usr/libexec/batterlark"),
                   Path("/usr/share/batterlark"), Path("/usr/share/applications/batterlark.desktop"),
                   Path("/usr/share/man/man6/batterlark.6.gz"), METAINFO,
                   Path("/usr/share/doc/batterlark/copyright"), Path("/usr/share/doc/batterlark-data/copyright")]
# Compile jobs of the package build: the case runs alone, on a shared machine.
BUILD_JOBS = "4"


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIPPED)


def installed(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return done.returncode == 0 and "installed" in done.stdout.split()


def run(command, what, timeout=600, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **options)
    check(done.returncode == 0, f"{what} failed ({done.returncode}): {(done.stdout + done.stderr).strip()[-1500:]}")
    return done.stdout


def menu_command(entry):
    """The Exec line of a .desktop file, without its field codes."""
    for line in Path(entry).read_text().splitlines():
        if line.startswith("Exec="):
            return [word for word in shlex.split(line[len("Exec="):]) if not word.startswith("%")]
    raise AssertionError(f"{entry} has no Exec line")


def build_packages(out):
    """The .deb files of one package build, by package name."""
    run(["bash", str(TREE / "tools" / "build-package.sh"), str(out)], "the package build",
        env=dict(os.environ, JOBS=BUILD_JOBS))
    debs = {deb.name.split("_")[0]: deb for deb in out.glob("*.deb")}
    check(sorted(debs) == sorted(PACKAGES + ["batterlark-dbgsym"]), f"the build made {sorted(debs)}")
    return debs


def lint(debs):
    """lintian fails on any error or warning; its notes are printed for the log."""
    report = run(["lintian", "--fail-on", "error,warning", "--display-info", "--tag-display-limit", "0", *map(str, debs)],
                 "lintian")
    print(report)


def check_software_centre_entry(session, version):
    """The AppStream entry validates, names the installed menu entry and this
    version, and AppStream's own catalogue (what software centres read)
    finds it."""
    run(["appstreamcli", "validate", "--no-net", str(METAINFO)], "appstreamcli validate")
    component = ElementTree.parse(METAINFO).getroot()
    launchable = component.findtext("launchable")
    check(Path("/usr/share/applications", launchable).is_file(), f"the launchable {launchable} is not installed")
    release = component.find("releases/release").get("version")
    check(release == version, f"the newest AppStream release is {release}, the package {version}")
    found = run(["appstreamcli", "get", "--no-cache", "--cachepath", str(session.scratch / "appstream-cache"),
                 component.findtext("id")], "appstreamcli get")
    check("Batterlark" in found, f"AppStream's catalogue did not find the entry: {found[:300]!r}")


@case
def package_is_clean_installs_runs_and_purges(session):
    if os.geteuid() != 0:
        skip("installing a package needs root")
    if not shutil.which("apt-get"):
        skip("apt-get is missing")
    # The packages are built from the tree, whatever this build is: the
    # plain build checks them, the sanitizer build need not again.
    if instrumented(os.environ["BATTERLARK"]):
        skip("the sanitizer build leaves the package to the plain build")
    LOCK.parent.mkdir(parents=True, exist_ok=True)
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if any(installed(package) for package in PACKAGES):
            skip("a batterlark package is installed already: it is not this test's to replace")
        debs = build_packages(session.scratch / "package")
        lint(debs.values())
        version = run(["dpkg-deb", "-f", str(debs["batterlark"]), "Version"], "dpkg-deb").strip()
        try:
            run([*APT, "install", *(str(debs[package]) for package in PACKAGES)], "apt-get install",
                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
            missing = [str(path) for path in INSTALLED_PATHS if not path.exists()]
            check(not missing, f"the packages did not install {missing}")
            # Control-flow protection needs start-up files that Debian 12 does
            # not have (see debian/rules); every other check must pass.
            print(run(["hardening-check", "--nocfprotection", *map(str, PROGRAMS)], "hardening-check"))
            check_software_centre_entry(session, version)
            said = run(["/usr/bin/batterlark", "--version"], "batterlark --version", cwd=session.scratch)
            check(said.split()[:2] == ["batterlark", version], f"--version said {said!r}, the package is {version}")
            sounds = run(["/usr/bin/batterlark", "--list-sounds"], "batterlark --list-sounds", cwd=session.scratch)
            check([line.split()[0] for line in sounds.splitlines()] == fixtures.SLOT_NAMES,
                  f"--list-sounds said {sounds[:200]!r}")
            # The menu's command, as a desktop starts it: the window opens on
            # the default kit and the close button ends it with 0.
            command = menu_command("/usr/share/applications/batterlark.desktop")
            check(command == ["batterlark"], f"the menu entry runs {command}")
            program = shutil.which(command[0], path="/usr/bin")
            started = session.start(program, "Batterlark", cwd=session.scratch)
            started.window()
            started.close_and_expect_exit_zero()
        finally:
            run([*APT, "purge", *PACKAGES], "apt-get purge")
        left = [str(path) for path in INSTALLED_PATHS if path.exists()]
        check(not left and not any(installed(package) for package in PACKAGES), f"purging left {left}")


if __name__ == "__main__":
    sys.exit(main())
