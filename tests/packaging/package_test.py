"""Installs the Debian packages of `./dev package` with apt as a user would, uses what they
installed (the programs, a program built against `pkg-config zellnet`, the station as a user,
the hub as its service unit runs it), then purges them and checks that nothing of theirs is
left on the machine.

usage: package_test.py PACKAGE_DIR
Exit 0 passed, 1 failed, 77 skipped (not root, or the packages are installed here already).
"""
import fcntl
import glob
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
BASE_PACKAGES = ["vigil", "libzellnet1", "libzellnet-dev", "vigil-hub"]
UNIT = "vigil-hub.service"
# Shared by every checkout on the machine: one dpkg run of this test at a time.
LOCK_FILE = "/run/lock/vigil-package-test.lock"


class Failed(Exception):
    pass


def run(argv, check=True, **kwargs):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", **kwargs)
    if check and result.returncode != 0:
        raise Failed(f"{shlex.join(argv)} exited {result.returncode}:\n{result.stdout}")
    return result


def field(deb, name):
    return run(["dpkg-deb", "--field", deb, name]).stdout.strip()


def status(package):
    """dpkg's word for the package: installed, config-files, not-installed, ..."""
    result = run(["dpkg-query", "-W", "-f=${db:Status-Status}", package], check=False)
    return result.stdout.strip() if result.returncode == 0 else "not-installed"


def wait_for(what, predicate, timeout_s, process=None):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise Failed(f"gave up waiting for {what}: the process ended with {process.returncode}")
        time.sleep(0.05)
    raise Failed(f"gave up waiting for {what} after {timeout_s} s")


def file_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def check_desktop_app(app_id, program):
    """Menu entry, icons and AppStream data of an installed desktop program."""
    desktop = f"/usr/share/applications/{app_id}.desktop"
    run(["desktop-file-validate", desktop])
    entry = file_text(desktop)
    exec_line = re.search(r"^Exec=(\S+)", entry, re.M).group(1)
    if shutil.which(exec_line) != f"/usr/bin/{program}":
        raise Failed(f"{desktop} starts {exec_line}, which is not the installed {program}")
    if not re.search(r"^Name\[zh_CN\]=.+", entry, re.M):
        raise Failed(f"{desktop} has no Chinese name")
    for icon in (f"scalable/apps/{app_id}.svg", f"48x48/apps/{app_id}.png", f"256x256/apps/{app_id}.png"):
        if not os.path.isfile(f"/usr/share/icons/hicolor/{icon}"):
            raise Failed(f"icon {icon} is missing")
    run(["appstreamcli", "validate", "--no-net", f"/usr/share/metainfo/{app_id}.metainfo.xml"])


def check_programs(version, packages):
    qt_env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    out = run(["vigil", "--version"], env=qt_env).stdout
    if version not in out:
        raise Failed(f"vigil --version says {out!r}, the package is {version}")
    programs = ["vigil", "vigil-hub", "zellnet-cat"] + (["vigil-viewer"] if "vigil-viewer" in packages else [])
    for program in programs:
        out = run([program, "--help"], env=qt_env).stdout
        if f"Usage: {program}" not in out:
            raise Failed(f"{program} --help printed no usage:\n{out}")
        run(["man", "--warnings", "-l", f"/usr/share/man/man1/{program}.1.gz"], env=dict(os.environ, MANWIDTH="80"))
    for data in ("WAV/AlarmSound.WAV", "help/index.html"):
        if not os.path.isfile(f"/usr/share/vigil/{data}"):
            raise Failed(f"/usr/share/vigil/{data} is missing")
    check_desktop_app("io.vigil.Station", "vigil")
    if "vigil-viewer" in packages:
        check_desktop_app("io.vigil.Viewer", "vigil-viewer")
    if "libzellnet.so.1 " not in run(["ldconfig", "-p"]).stdout:
        raise Failed("libzellnet.so.1 is not in the linker's cache")


def check_pkg_config(work):
    """A C and a C++ program built against the installed library only through pkg-config."""
    source = os.path.join(work, "client.c")
    with open(source, "w") as f:
        f.write('#include <stdio.h>\n#include <zellnet.h>\n'
                'static void on_event(const unsigned char* b, int n, unsigned char t, uintptr_t u)'
                ' { (void)b; (void)n; (void)t; (void)u; }\n'
                'int main(void) {\n'
                '  /* No Qt event loop runs on this thread: the library must say so with null. */\n'
                '  NKHANDLE h = NKCreate(on_event, 0);\n'
                '  printf("zellnet %s\\n", h ? "instance" : "no event loop");\n'
                '  if (h) NKDestory(h);\n'
                '  return h != 0;\n}\n')
    flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "zellnet"]).stdout)
    for compiler, language in (("cc", "c"), ("c++", "c++")):
        binary = os.path.join(work, f"client-{language}")
        run([compiler, "-x", language, source, "-o", binary, *flags])
        out = run([binary]).stdout
        if "no event loop" not in out:
            raise Failed(f"the {language} client said {out!r}")


def check_station_as_user(work):
    """The installed station, run by root with no VIGIL_HOME, keeps its files per user."""
    home = os.path.join(work, "home")
    data = os.path.join(home, "data", "vigil")
    runtime = os.path.join(work, "runtime")
    os.makedirs(data)
    os.makedirs(runtime, mode=0o700)
    with open(os.path.join(data, "config.ini"), "wb") as f:  # no first-run wizard; log on
        f.write("[系统参数]\n初次运行=0\n[DEBUG]\nEnDebug=1\n".encode("gbk"))
    before = set(os.listdir("/usr/bin"))
    env = {k: v for k, v in os.environ.items() if k != "VIGIL_HOME"}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
    log = os.path.join(work, "station.log")
    with open(log, "w") as out:
        station = subprocess.Popen(["/usr/bin/vigil"], env=env, stdout=out, stderr=subprocess.STDOUT, cwd=work)
    try:
        # The default folders are made, then the settings with them saved.
        wait_for("the station's default folders and settings in $XDG_DATA_HOME/vigil",
                 lambda: all(os.path.isdir(os.path.join(data, d)) for d in ("Video", "Image", "Capture"))
                 and "WavFile" in file_text(os.path.join(data, "config.ini")), 60, station)
    except Failed as e:
        raise Failed(f"{e}\nstation log:\n{file_text(log)}")
    finally:
        stop(station)
    written = set(os.listdir("/usr/bin")) - before
    if written:
        raise Failed(f"the station wrote {sorted(written)} into /usr/bin")


def check_hub_service(work):
    unit = file_text(f"/lib/systemd/system/{UNIT}")
    for line in ("DynamicUser=yes", "StateDirectory=vigil-hub", "NoNewPrivileges=yes", "ProtectSystem=strict"):
        if line not in unit.splitlines():
            raise Failed(f"{UNIT} lacks {line}")
    if shutil.which("systemd-analyze"):
        run(["systemd-analyze", "verify", f"/lib/systemd/system/{UNIT}"])
        # systemd's own exposure score, 0 (locked down) to 10: the unit must stay below 2.
        run(["systemd-analyze", "security", "--offline=true", "--threshold=20", f"/lib/systemd/system/{UNIT}"])
    cat_argv = ["zellnet-cat", "--timeout", "20", "listen"]
    hub = None
    if os.path.isdir("/run/systemd/system"):
        # systemd runs this machine: the package started the unit itself.
        wait_for(f"{UNIT} to be active",
                 lambda: run(["systemctl", "is-active", UNIT], check=False).stdout.strip() == "active", 30)
        server = "127.0.0.1"
    else:
        # No systemd: the unit's command line as a user with no privileges and a state folder
        # of its own stands in for the dynamic user (on a loopback address of its own).
        exec_start = shlex.split(re.search(r"^ExecStart=(.*)$", unit, re.M).group(1))
        states = os.path.join(work, "lib")  # %S: the accounts go to %S/vigil-hub
        state = os.path.join(states, "vigil-hub")
        os.makedirs(state)
        env = dict(os.environ, STATE_DIRECTORY=state)
        for name, value in re.findall(r"^Environment=(\w+)=(.*)$", unit, re.M):
            env[name] = value.replace("%S", states)
        shutil.chown(state, "nobody", "nogroup")
        os.chmod(work, 0o755)
        server = f"127.{random.randrange(1, 255)}.{random.randrange(256)}.{random.randrange(2, 255)}"
        hub_log = os.path.join(work, "hub.log")
        with open(hub_log, "w") as out:
            hub = subprocess.Popen(
                ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--no-new-privs",
                 *exec_start, "--listen", server, "--http-listen", server],
                cwd=state, env=env, stdout=out, stderr=subprocess.STDOUT)
        wait_for("the hub to listen", lambda: "account service listening" in file_text(hub_log), 20, hub)
    cat_log = os.path.join(work, "cat.log")
    try:
        if hub is not None and not os.path.exists(os.path.join(state, "accounts.sqlite")):
            raise Failed(f"the hub keeps its accounts elsewhere: {file_text(hub_log)}")
        # The account service answers its public-address page.
        page = run(["python3", "-c", f"import urllib.request; print(urllib.request.urlopen('http://{server}:8081/ip', "
                    "timeout=10).read().decode())"], check=False).stdout
        if "[127." not in page:
            raise Failed(f"the hub's account service did not answer: {page!r}")
        with open(cat_log, "w") as out:
            cat = subprocess.Popen(["zellnet-cat", "--server", server, *cat_argv[1:]],
                                   stdout=subprocess.DEVNULL, stderr=out)
        try:
            wait_for("a login answered by the hub", lambda: re.search(r"id [0-9a-f]+@[0-9a-f]+", file_text(cat_log)),
                     20, cat)
        finally:
            stop(cat)
    finally:
        if hub is not None:
            stop(hub)


def leftovers(packages, files):
    """Whatever of the packages' files, their folders, the hub's state or its unit's links is
    still on the machine."""
    left = [f for f in files if os.path.lexists(f) and not os.path.isdir(f)]
    for path in ["/usr/share/vigil", "/var/lib/vigil-hub", "/var/lib/private/vigil-hub",
                 "/etc/systemd/system/multi-user.target.wants/" + UNIT,
                 "/var/lib/systemd/deb-systemd-helper-enabled/" + UNIT + ".dsh-also",
                 "/var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/" + UNIT,
                 "/var/lib/systemd/deb-systemd-helper-masked/" + UNIT, "/etc/systemd/system/" + UNIT,
                 *[f"/usr/share/doc/{p}" for p in packages]]:
        if os.path.lexists(path):
            left.append(path)
    if "libzellnet" in run(["ldconfig", "-p"]).stdout:
        left.append("libzellnet in the linker's cache")
    return left


def main():
    if os.geteuid() != 0:
        print("SKIP: installing Debian packages needs root (CI runs as root)")
        return SKIP
    debs = sorted(glob.glob(os.path.join(os.path.abspath(sys.argv[1]), "*.deb")))
    packages = {field(deb, "Package"): deb for deb in debs}
    missing = [p for p in BASE_PACKAGES if p not in packages]
    if missing:
        raise Failed(f"no package for {missing} in {sys.argv[1]}: {debs}")
    version = field(packages["vigil"], "Version")
    lock = open(LOCK_FILE, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    present = [p for p in packages if status(p) != "not-installed"]
    if present:
        print(f"SKIP: {present} are installed on this machine already; this test installs and purges "
              f"its own copies only (apt purge {' '.join(present)} to run it)")
        return SKIP
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # apt as a user would run it; it waits for a dpkg lock that another install holds.
    apt = ["apt-get", "--yes", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300"]
    with tempfile.TemporaryDirectory(prefix="vigil-packages-") as work:
        try:
            run([*apt, "install", *packages.values()], env=env)
            files = [line for p in packages for line in run(["dpkg-query", "-L", p]).stdout.splitlines()
                     if line.startswith("/")]
            check_programs(version, packages)
            check_pkg_config(work)
            check_station_as_user(work)
            check_hub_service(work)
        finally:
            purge = run([*apt, "purge", *packages], check=False, env=env)
        if purge.returncode != 0:
            raise Failed(f"apt-get purge failed:\n{purge.stdout}")
        still = [p for p in packages if status(p) != "not-installed"]
        if still:
            raise Failed(f"{still} are still known to dpkg after the purge")
        left = leftovers(packages, files)
        if left:
            raise Failed("left on the machine after the purge:\n  " + "\n  ".join(left))
    print(f"installed, used and purged: {', '.join(sorted(packages))} {version}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failed as e:
        print(f"FAILED: {e}")
        sys.exit(1)
