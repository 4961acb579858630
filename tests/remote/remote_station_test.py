"""The station end to end: vigil (headless, virtual cameras) with vigil-hub and the spyne
account service, watched by vigil-viewer over NAT channels and directly over TCP; on
loopback, and across two NAT routers in network namespaces.

usage: remote_station_test.py VIGIL HUB VIEWER loopback|netns
Exit 0 passed, 1 failed, 77 skipped (no namespaces can be made here).
"""
import csv
import glob
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "zellnet", "netns"))
import lab as netlab  # noqa: E402

SKIP = 77
PYTHON = "/usr/bin/python3"


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_until(predicate, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failed(f"timed out after {timeout_s} s waiting for {what}")


class Setup:
    """Hub, account service and station; `spawn(where, argv, **kw)` starts a process there."""

    def __init__(self, work, vigil, hub, viewer, spawn, hub_where, hub_ip, service_where, service_ip, station_where,
                 viewer_where, sessions=2, cameras=2, net_check_s=1):
        self.work, self.vigil, self.hub, self.viewer, self.spawn = work, vigil, hub, viewer, spawn
        self.sessions, self.cameras, self.net_check_s = sessions, cameras, net_check_s
        self.hub_where, self.hub_ip = hub_where, hub_ip
        self.station_where, self.viewer_where = station_where, viewer_where
        self.processes = []
        self.runs = 0
        self.hub_process = None
        self.start_hub()
        self.calls = os.path.join(work, "calls.jsonl")
        with open(os.path.join(work, "accounts.json"), "w") as f:
            json.dump({"station": {"password": "net-pw", "id": 7}}, f)
        self.control({})
        open(self.calls, "w").close()
        self.service = self.start(service_where, [PYTHON, os.path.join(HERE, "spyne_service.py"), "--accounts",
                                                  os.path.join(work, "accounts.json"), "--log", self.calls,
                                                  "--control", os.path.join(work, "control.json"), "--host",
                                                  service_ip], stdout=subprocess.PIPE, text=True)
        port = int(self.service.stdout.readline().split()[1])
        self.service_url = f"http://{service_ip}:{port}/WebService/ClientService.asmx"
        self.tcp_port = free_tcp_port()
        self.station_log = os.path.join(work, "station.log")
        self.start_station()

    def start(self, where, argv, **kwargs):
        process = self.spawn(where, argv, **kwargs)
        self.processes.append(process)
        return process

    def start_hub(self):
        log = os.path.join(self.work, "hub.log")
        with open(log, "a") as f:
            self.hub_process = self.start(self.hub_where, [self.hub, "--listen", self.hub_ip, "--expire-after", "60", "--http-port", "0"],
                                          stderr=f)
        wait_until(lambda: open(log).read().count("listening") > self.runs, 10, "the hub")
        self.runs += 1

    def stop_hub(self):
        self.hub_process.send_signal(signal.SIGTERM)
        self.hub_process.wait(10)

    def control(self, settings):
        path = os.path.join(self.work, "control.json")
        with open(path + ".new", "w") as f:
            json.dump(settings, f)
        os.replace(path + ".new", path)

    def start_station(self):
        home = os.path.join(self.work, "home")
        run = os.path.join(self.work, "run")
        os.makedirs(home, exist_ok=True)
        os.makedirs(run, mode=0o700, exist_ok=True)
        camera_lines = "\n".join(f"OnlyPrvw{n}=1" for n in range(1, self.cameras + 1))
        config = f"""[系统参数]
初次运行=0
直接监控=1
[Camera]
{camera_lines}
[DEBUG]
EnDebug=1
[NetOptions]
AllowRemote=1
Rate=5
Quality=4
NatIP={self.hub_ip}
WebServiceUrl={self.service_url}
MaxSession={self.sessions}
NetCheckTime={self.net_check_s}
[UserInfo]
User0=station
Pswd0=net-pw
MonitorPswd0=mon-pw
"""
        with open(os.path.join(home, "config.ini"), "wb") as f:
            f.write(config.encode("gbk"))
        env = dict(os.environ, VIGIL_HOME=home, XDG_RUNTIME_DIR=run, QT_QPA_PLATFORM="offscreen")
        with open(self.station_log, "w") as log:
            self.station = self.start(self.station_where, [self.vigil, "--virtual-cameras", str(self.cameras), "--remote-port",
                                                           str(self.tcp_port)], stderr=log, env=env)

    def calls_of(self, op):
        with open(self.calls, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip() and json.loads(line)["op"] == op]

    def registered_ids(self, after=0):
        return [c["args"]["Nat_ID"] for c in self.calls_of("AddNatID")[after:]]

    def view(self, name, *args, seconds=3):
        out = os.path.join(self.work, name)
        result = self.spawn(self.viewer_where, [self.viewer, "--headless", *args, "--seconds", str(seconds), "--out",
                                                out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        stdout, stderr = result.communicate(timeout=120)
        rows = list(csv.DictReader(open(os.path.join(out, "frames.csv"))))
        return result.returncode, stdout + stderr, rows, out

    def station_text(self):
        return open(self.station_log, errors="replace").read()

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def free_tcp_port():
    """A port below the kernel's ephemeral range (32768 and up) that nothing holds now, so no
    outgoing connection of a test running beside this one takes it before the station binds it."""
    while True:
        port = random.randrange(20000, 32000)
        with socket.socket() as probe:
            try:
                probe.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue


def nat_viewer_watches(setup, nat_id, cameras="2", seconds=3):
    rc, text, rows, out = setup.view("nat-" + nat_id.replace("@", "-") + f"-{time.monotonic_ns()}", "--nat-id",
                                     nat_id, "--hub", setup.hub_ip, "--user", "anyone", "--password", "mon-pw",
                                     "--cameras", cameras, seconds=seconds)
    check(rc == 0, f"NAT viewer exit {rc}:\n{text}\n--- station\n{setup.station_text()[-3000:]}")
    check("reply: LOGIN OK" in text, text)
    wanted = {int(c) for c in cameras.split(",")}
    got = {int(r["camera"]) for r in rows}
    check(got == wanted, f"cameras {got}, asked for {wanted}")
    for path in glob.glob(os.path.join(out, "cam*", "*.jpg"))[:5]:
        data = open(path, "rb").read()
        check(data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9", f"{path} is no JPEG")
    per_camera = len(rows) / len(wanted)
    # Rate 5 over `seconds`: about 5 frames a second (the virtual camera runs at 25).
    check(per_camera >= 2 * seconds, f"only {per_camera} frames per camera in {seconds} s")
    check(per_camera <= 8 * seconds, f"{per_camera} frames per camera in {seconds} s: not paced")
    delays = sorted(float(r["delay_ms"]) for r in rows if r["delay_ms"])
    check(delays and delays[int(0.99 * (len(delays) - 1))] < 1000, f"delays {delays[-5:]}")
    print(f"ok: NAT viewer of {nat_id}: {len(rows)} frames of {sorted(wanted)}, median delay "
          f"{delays[len(delays) // 2]:.0f} ms")


def scenario(setup, full):
    ids = wait_until(lambda: len(set(setup.registered_ids())) >= 2 and setup.registered_ids(), 90,
                     "two NAT IDs at the account service")
    check(len(ids) == 2, f"AddNatID once per channel, got {ids}")
    nat_viewer_watches(setup, ids[0], cameras="2")
    # The link ended: its ID is freed at the service.
    wait_until(lambda: any(c["args"]["Nat_ID"] == ids[0] for c in setup.calls_of("FreeNatID")), 30, "FreeNatID")
    print("ok: FreeNatID after the viewer left")
    rc, text, rows, _ = setup.view("wrong", "--nat-id", ids[1], "--hub", setup.hub_ip, "--user", "anyone",
                                   "--password", "net-pw", "--cameras", "1", seconds=2)
    check(rc == 1 and "reply: LOGIN ERROR" in text and not rows, f"wrong password: rc {rc}, {len(rows)} frames\n{text}")
    print("ok: a wrong password gets LOGIN ERROR and no frame")
    if not full:
        return
    nat_viewer_watches(setup, ids[1], cameras="1,2")
    rc, text, _, _ = setup.view("tcp", "--tcp", f"127.0.0.1:{setup.tcp_port}", "--user", "station", "--password",
                                "net-pw", "--cameras", "1", seconds=0.5)
    check(rc == 0 and "reply: LOGIN OK" in text, f"TCP viewer: rc {rc}\n{text}")
    print("ok: a TCP viewer logs in")
    # The hub goes away and comes back: the station restarts its network part.
    logins = len(setup.calls_of("ClientLogin"))
    setup.stop_hub()
    wait_until(lambda: "与Nat服务断开" in setup.station_text() or "与服务器断开连接" in setup.station_text(), 90,
               "the station to notice the hub is gone")
    setup.start_hub()
    new_ids = wait_until(lambda: len(setup.calls_of("ClientLogin")) > logins and len(setup.registered_ids(2)) >= 2
                         and setup.registered_ids(2), 90, "the network part to restart")
    nat_viewer_watches(setup, new_ids[-1], cameras="1")
    print("ok: the hub went away and came back; viewers connect again")


def finish(setup):
    setup.station.send_signal(signal.SIGTERM)
    rc = setup.station.wait(60)
    check(rc == 0, f"station exit {rc}:\n{setup.station_text()[-3000:]}")
    check(setup.calls_of("ClientClosed"), "ClientClosed at the end")


def loopback(vigil, hub, viewer, work):
    hub_ip = f"127.{random.randrange(1, 255)}.{random.randrange(256)}.{random.randrange(2, 255)}"
    spawn = lambda where, argv, **kw: subprocess.Popen(argv, **kw)  # noqa: E731
    setup = Setup(work, vigil, hub, viewer, spawn, None, hub_ip, None, "127.0.0.1", None, None)
    try:
        scenario(setup, full=True)
        finish(setup)
    finally:
        setup.close()
    return 0


def netns(vigil, hub, viewer, work):
    reason = netlab.can_make_namespaces()
    if reason:
        print(f"SKIP: network namespaces cannot be made here ({reason})")
        return SKIP
    with netlab.Lab() as lab:
        spawn = lambda where, argv, **kw: lab.popen(where, argv, **kw)  # noqa: E731
        setup = Setup(work, vigil, hub, viewer, spawn, "pub", netlab.PUB_IP, "pub", netlab.PUB_IP, "b", "a")
        try:
            scenario(setup, full=False)
            finish(setup)
        finally:
            setup.close()
    return 0


def main():
    vigil, hub, viewer, mode = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as work:
        try:
            return (loopback if mode == "loopback" else netns)(vigil, hub, viewer, work)
        except (Failed, netlab.LabError, subprocess.TimeoutExpired) as error:
            print(f"FAILED: {error}")
            return 1


if __name__ == "__main__":
    sys.exit(main())
