#!/usr/bin/env python3
"""Runs MulticastDiscovery of test_onvif where multicast really travels: in a private network
namespace (unshare -rn) with a veth pair, whose far end lives in a second namespace holding
the simulated camera (tests/support/onvif_camera.py --discovery multicast).

    client ns: cam0 10.77.0.1/24, route 224.0.0.0/4 via cam0
    camera ns: cam1 10.77.0.2/24, joined to 239.255.255.250

usage: netns_discovery.py TEST_ONVIF_BINARY
Exits 77 (skipped) when namespaces cannot be made here.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CAMERA = os.path.join(HERE, "..", "support", "onvif_camera.py")
MAIN = "rtsp://10.77.0.2:8554/main"


def sh(*args):
    subprocess.run(args, check=True, capture_output=True)


def wait_carrier(name, timeout_s=10.0):
    # This namespace's sysfs is not mounted; ip says whether the link carries.
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        link = subprocess.run(["ip", "-o", "link", "show", name], capture_output=True, text=True).stdout
        if "LOWER_UP" in link:
            return
        time.sleep(0.02)
    raise SystemExit(f"{name} did not come up")


def inside(binary):
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "link", "add", "cam0", "type", "veth", "peer", "name", "cam1")
    # The camera's namespace: it says "in" once unshared, then waits for its interface.
    script = ("import sys; print('in', flush=True); sys.stdin.readline(); import subprocess as s; "
              "[s.run(a, check=True) for a in (['ip','link','set','lo','up'], "
              "['ip','addr','add','10.77.0.2/24','dev','cam1'], ['ip','link','set','cam1','up'])]; "
              "import os; os.execv(sys.executable, [sys.executable] + sys.argv[1:])")
    camera = subprocess.Popen(
        ["unshare", "-n", sys.executable, "-c", script, CAMERA, "--main", MAIN, "--bind", "10.77.0.2",
         "--discovery", "multicast", "--user", "admin", "--password", "cam-secret"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if camera.stdout.readline().strip() != "in":
            raise SystemExit("the camera's namespace did not start")
        sh("ip", "link", "set", "cam1", "netns", str(camera.pid))
        camera.stdin.write("go\n")
        camera.stdin.flush()
        sh("ip", "addr", "add", "10.77.0.1/24", "dev", "cam0")
        sh("ip", "link", "set", "cam0", "up")
        sh("ip", "route", "add", "224.0.0.0/4", "dev", "cam0")
        wait_carrier("cam0")
        ready = camera.stdout.readline().strip()
        if not ready.startswith("READY"):
            raise SystemExit(f"the camera said {ready!r}")
        env = dict(os.environ, VIGIL_NETNS_CAMERA="10.77.0.2", VIGIL_NETNS_MAIN=MAIN, QT_QPA_PLATFORM="offscreen")
        return subprocess.run([binary, "--gtest_filter=MulticastDiscovery.*"], env=env).returncode
    finally:
        camera.stdin.close()
        camera.wait(timeout=10)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    if os.environ.get("VIGIL_NETNS_INSIDE") != "1":
        probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
        if probe.returncode != 0:
            print("no network namespaces here: skipped", file=sys.stderr)
            return 77
        env = dict(os.environ, VIGIL_NETNS_INSIDE="1")
        return subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), sys.argv[1]],
                              env=env).returncode
    return inside(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
