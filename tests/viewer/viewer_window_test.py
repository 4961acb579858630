"""vigil-viewer's window end to end on a private Xvfb display: a station with four virtual
cameras and vigil-hub on loopback, with vigil-hub's own account service when it has one (else the
spyne service; VIGIL_TEST_SERVICE=spyne chooses that one anyway). The window finds the station by
its account name, logs in and shows all four cameras; it connects again by itself after the
hub restarts; a wrong remote access password shows a message box and no retry; an unknown
account and an absent account service are named in the status line.

usage: viewer_window_test.py VIGIL HUB VIEWER [SHOT_FOLDER]
(with SHOT_FOLDER it leaves viewer.png and viewer-wrong-password.png there)
Exit 0 passed, 1 failed, 77 skipped (no Xvfb or ImageMagick).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "remote"))
import remote_station_test as station_test  # noqa: E402
from remote_station_test import Failed, Setup, check, wait_until  # noqa: E402

SKIP = 77


class HubServiceSetup(Setup):
    """The station logs in at vigil-hub's account service, which holds the account "station"."""

    def __init__(self, work, vigil, hub, viewer, hub_ip, **kwargs):
        self.db = os.path.join(work, "accounts.sqlite")
        subprocess.run([hub, "--db", self.db, "account", "add", "station", "--password", "net-pw"], check=True,
                       capture_output=True, timeout=60)
        self.http_port = station_test.free_tcp_port()
        super().__init__(work, vigil, hub, viewer, lambda where, argv, **kw: subprocess.Popen(argv, **kw), None, hub_ip,
                         None, "127.0.0.1", None, None, **kwargs)

    def start_hub(self):
        log = os.path.join(self.work, "hub.log")
        with open(log, "a") as f:
            self.hub_process = self.start(None, [self.hub, "--listen", self.hub_ip, "--expire-after", "60", "--db",
                                                 self.db, "--http-listen", self.hub_ip, "--http-port",
                                                 str(self.http_port)], stderr=f)
        wait_until(lambda: open(log).read().count("traversal: listening") > self.runs, 10, "the hub")
        self.runs += 1

    def start_station(self):
        self.service_url = f"http://{self.hub_ip}:{self.http_port}/WebService/ClientService.asmx"
        super().start_station()

    def hub_text(self):
        return open(os.path.join(self.work, "hub.log"), errors="replace").read()

    def registered_ids(self, after=0):
        return re.findall(r"registered NAT ID (\S+)$", self.hub_text(), re.M)[after:]

    def lookups(self):
        """Logins of the account: the station's and the window's (both from loopback)."""
        return self.hub_text().count('login of "station" (user')


class SpyneSetup(Setup):
    def __init__(self, work, vigil, hub, viewer, hub_ip, **kwargs):
        super().__init__(work, vigil, hub, viewer, lambda where, argv, **kw: subprocess.Popen(argv, **kw), None, hub_ip,
                         None, "127.0.0.1", None, None, **kwargs)

    def lookups(self):
        return len(self.calls_of("GetNatID"))


def hub_has_account_service(hub):
    if os.environ.get("VIGIL_TEST_SERVICE") == "spyne":
        return False
    return "--http-port" in subprocess.run([hub, "--help"], capture_output=True, text=True, timeout=30).stdout


class Display:
    """A private Xvfb; the server picks a free display number and says it (-displayfd)."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten",
                                         "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        self.name = ":" + number

    def screenshot(self, path, title):
        """The screen where the window titled so lies, with whatever covers it (message boxes)."""
        window = self.windows_named(title)[0]
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                               env=dict(os.environ, DISPLAY=self.name), check=True, timeout=30).stdout
        g = dict(line.split("=", 1) for line in shape.split())
        crop = f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}"
        subprocess.run(["import", "-display", self.name, "-window", "root", "-crop", crop, path], check=True,
                       timeout=60)

    def windows_named(self, name):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True,
                                env=dict(os.environ, DISPLAY=self.name), timeout=30)
        return result.stdout.split()

    def close(self):
        self.process.terminate()
        self.process.wait(10)


class Window:
    """One vigil-viewer window with its own settings folder; its log lines are read back."""

    def __init__(self, display, viewer, work, name, args, config=None):
        self.log_path = os.path.join(work, name + ".log")
        self.config = config or os.path.join(work, name + "-config")
        env = dict(os.environ, DISPLAY=display.name, XDG_CONFIG_HOME=self.config, QT_QPA_PLATFORM="xcb",
                   LANG="C.UTF-8")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([viewer, *args], stderr=log, env=env)

    def text(self):
        return open(self.log_path, encoding="utf-8", errors="replace").read()

    def count(self, needle):
        return self.text().count(needle)

    def wait_for(self, needle, timeout_s, times=1):
        wait_until(lambda: self.count(needle) >= times or self.process.poll() is not None, timeout_s,
                   f"'{needle}' in the viewer's log")
        check(self.count(needle) >= times, f"viewer ended early:\n{self.text()[-3000:]}")

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def account_args(setup, password="mon-pw", account="station", service=None):
    return ["--account", account, "--account-password", "net-pw", "--service", service or setup.service_url,
            "--hub", setup.hub_ip, "--user", "anyone", "--password", password, "--cameras", "1,2,3,4"]


def watches_four_cameras(display, setup, viewer, work, shot):
    window = Window(display, viewer, work, "good", account_args(setup))
    try:
        for n in range(1, 5):
            window.wait_for(f"显示摄像头{n}的图像", 90)
        if isinstance(setup, SpyneSetup):
            login = setup.calls_of("ClientLogin")[-1]["args"]
            check(login == {"UserName": "station", "PassWord": "net-pw", "ClientType": "1"}, f"viewer's login {login}")
        check(setup.lookups(), "the window asked the account service for the station's NAT ID")
        conf = os.path.join(window.config, "Vigil", "vigil-viewer.conf")
        wait_until(lambda: os.path.exists(conf), 10, "the settings file")
        saved = open(conf, encoding="utf-8").read()
        check("account=station" in saved and "cameras=\"1,2,3,4\"" in saved, f"last connection not kept:\n{saved}")
        kept = [line for line in saved.splitlines()
                if line.split("=")[0] in ("password", "accountPassword") and line.split("=", 1)[1]]
        check(not kept, f"passwords kept without being asked: {kept}")
        # Frame rates are counted over two seconds; the picture is taken once they are steady.
        steady = time.monotonic() + 2.5
        wait_until(lambda: time.monotonic() > steady, 5, "steady frame rates")
        display.screenshot(os.path.join(work, "viewer.png"), "Vigil 远程监看")
        if shot:
            shutil.copy(os.path.join(work, "viewer.png"), shot)
        print("ok: the window found the station by account name and shows cameras 1 to 4")

        # The hub goes away: the station restarts its network part and the link ends; the
        # window connects again by itself, through a new lookup, once the hub is back.
        logins = window.count("状态: 已连接到")
        # Counted before the restart: the first picture of the new link may be logged in the
        # same moment as the connection, before this script reads the log again.
        shown = window.count("显示摄像头1的图像")
        lookups = setup.lookups()
        setup.stop_hub()
        window.wait_for("状态: 与监控端的连接断开", 90)
        setup.start_hub()
        window.wait_for("状态: 已连接到", 120, times=logins + 1)
        check(setup.lookups() > lookups, "the reconnection looked the NAT ID up again")
        check(window.count("状态: 正在向帐号服务查询") >= 2, "the window asked the account service again")
        window.wait_for("显示摄像头1的图像", 60, times=shown + 1)
        check(window.process.poll() is None, "the window is still running")
        print("ok: after the hub restarted the window connected again and shows pictures")
    finally:
        window.close()
    check(window.process.returncode == 0, f"viewer exit {window.process.returncode}:\n{window.text()[-2000:]}")

    # Opened again without a target: the connect dialog offers the last connection.
    again = Window(display, viewer, work, "again", [], config=window.config)
    try:
        wait_until(lambda: display.windows_named("连接监控端"), 30, "the connect dialog")
        display.screenshot(os.path.join(work, "viewer-connect.png"), "连接监控端")
        if shot:
            shutil.copy(os.path.join(work, "viewer-connect.png"), shot)
        print("ok: opened again, the window offers the last connection")
    finally:
        again.close()
    check(again.process.returncode == 0, f"viewer exit {again.process.returncode}:\n{again.text()[-2000:]}")


def refusals(display, setup, viewer, work, shot):
    window = Window(display, viewer, work, "wrong", account_args(setup, password="not-it"))
    try:
        window.wait_for("状态: 登录失败：用户名或远程访问密码不对", 90)
        wait_until(lambda: display.windows_named("系统提示"), 20, "the message box")
        display.screenshot(os.path.join(work, "viewer-wrong-password.png"), "Vigil 远程监看")
        if shot:
            shutil.copy(os.path.join(work, "viewer-wrong-password.png"), shot)
        attempts = window.count("状态: 正在连接")
        # No retry with a password that was refused: the state stays, nothing is tried again.
        quiet = time.monotonic() + 3
        wait_until(lambda: time.monotonic() > quiet, 5, "a quiet spell")
        check(window.count("状态: 正在连接") == attempts, f"retried a refused password:\n{window.text()}")
        print("ok: a wrong remote access password shows a message box and is not retried")
    finally:
        window.close()

    # An account the service does not know: named in the message, not retried.
    window = Window(display, viewer, work, "unknown", account_args(setup, account="nobody"))
    try:
        window.wait_for("状态: 帐号“nobody”不存在", 60)
        print("ok: an unknown account is named")
    finally:
        window.close()

    # No account service at that address: said so, and tried again by itself.
    port = station_test.free_tcp_port()
    window = Window(display, viewer, work, "noservice",
                    account_args(setup, service=f"http://127.0.0.1:{port}/WebService/ClientService.asmx"))
    try:
        window.wait_for("状态: 连不上帐号服务", 60, times=2)
        check("秒后重新连接" in window.text(), window.text())
        print("ok: an absent account service is named and retried")
    finally:
        window.close()


def main():
    vigil, hub, viewer = sys.argv[1:4]
    shot = sys.argv[4] if len(sys.argv) > 4 else None
    for tool in ("Xvfb", "import", "xdotool"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return SKIP
    with tempfile.TemporaryDirectory() as work:
        display = None
        setup = None
        try:
            display = Display()
            hub_ip = f"127.{random_octet()}.{random_octet()}.{random_octet(2)}"
            kind = HubServiceSetup if hub_has_account_service(hub) else SpyneSetup
            setup = kind(work, vigil, hub, viewer, hub_ip, sessions=2, cameras=4)
            print(f"account service: {'vigil-hub' if kind is HubServiceSetup else 'spyne'}")
            wait_until(lambda: len(set(setup.registered_ids())) >= 2, 90, "two NAT IDs at the account service")
            watches_four_cameras(display, setup, viewer, work, shot)
            refusals(display, setup, viewer, work, shot)
            return 0
        except (Failed, subprocess.TimeoutExpired, subprocess.CalledProcessError) as error:
            print(f"FAILED: {error}")
            if setup:
                print("--- station\n" + setup.station_text()[-3000:])
            return 1
        finally:
            if setup:
                setup.close()
            if display:
                display.close()


def random_octet(low=1):
    return int.from_bytes(os.urandom(1), "little") % (255 - low) + low


if __name__ == "__main__":
    sys.exit(main())
