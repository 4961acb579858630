"""lintian on every Debian package of `./dev package`: no errors and no warnings. A warning
that is kept on purpose is overridden, with its reason, in packaging/lintian/PACKAGE (the
package installs that file, so lintian reads it from the package itself).

usage: lintian_test.py PACKAGE_DIR
Exit 0 passed, 1 failed, 77 skipped (lintian missing).
"""
import glob
import os
import shutil
import subprocess
import sys


def main():
    if not shutil.which("lintian"):
        print("SKIP: lintian is not installed (./dev deps installs it)")
        return 77
    debs = sorted(glob.glob(os.path.join(sys.argv[1], "*.deb")))
    if not debs:
        print(f"FAILED: no packages in {sys.argv[1]}")
        return 1
    # Warnings fail too; informational remarks (-I) are shown but never fail. Overridden tags
    # stay hidden: --show-overrides would count them as failures.
    result = subprocess.run(["lintian", "--fail-on", "error,warning", "-I", "--tag-display-limit", "0", *debs],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = [line for line in result.stdout.splitlines() if "running with root privileges" not in line]
    print("\n".join(lines) if lines else "lintian: no remarks")
    if result.returncode != 0:
        print(f"FAILED: lintian exited {result.returncode} on {', '.join(map(os.path.basename, debs))}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
