#!/usr/bin/env python3
"""Capture-to-viewer delay of the station's frames through the namespace lab of
tests/zellnet/netns: the station (4 virtual cameras, Rate 5, 4 NAT channels) behind router B,
viewers behind router A, vigil-hub and the spyne account service on the public side, the
lab's delay box (or netem) between them. Per path profile: median and p99 delay with 1 viewer
(camera 1) and with 4 viewers (cameras 1..4, one each), and the station's CPU share with the
4 viewers against none.

usage: bench/remote_delay.py BUILD_DIR [SECONDS]   (as root; BUILD_DIR holds vigil, vigil-hub,
vigil-viewer)
"""
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "remote"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "zellnet", "netns"))
import lab as netlab  # noqa: E402
import remote_station_test as station_test  # noqa: E402

PROFILES = [(20, 0), (50, 1)]  # one-way delay ms on each router's public side, loss %


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds):
    start, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start) / (time.monotonic() - t0)


def watch(setup, lab, ids, cameras, seconds, tag):
    """Viewers at once, viewer i on ids[i] watching cameras[i]; returns (delays, frames, cpu share)."""
    outs, procs = [], []
    for i, camera in enumerate(cameras):
        out = os.path.join(setup.work, f"{tag}-{i}")
        outs.append(out)
        procs.append(lab.popen("a", [setup.viewer, "--headless", "--nat-id", ids[i], "--hub", setup.hub_ip, "--user",
                                     "bench", "--password", "mon-pw", "--cameras", str(camera), "--seconds",
                                     str(seconds), "--out", out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True))
    time.sleep(3)  # links up and logged in
    share = cpu_share(setup.station.pid, max(1, seconds - 5))
    delays, frames = [], 0
    for proc, out in zip(procs, outs):
        text = proc.communicate(timeout=seconds + 120)[0]
        if proc.returncode != 0:
            print(f"  viewer failed ({proc.returncode}): {text.strip()}")
        rows = list(csv.DictReader(open(os.path.join(out, "frames.csv"))))
        frames += len(rows)
        delays += [float(r["delay_ms"]) for r in rows if r["delay_ms"]]
    return delays, frames, share


def figures(delays):
    if not delays:
        return "-", "-"
    delays = sorted(delays)
    return f"{statistics.median(delays):.0f}", f"{delays[int(0.99 * (len(delays) - 1))]:.0f}"


def main():
    build = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    vigil, hub, viewer = (os.path.join(build, n) for n in ("vigil", "vigil-hub", "vigil-viewer"))
    print("| path (one way per router, loss) | viewers | frames/s per viewer | median delay ms | p99 delay ms | "
          "station CPU |")
    print("|---|---|---|---|---|---|")
    for delay_ms, loss in PROFILES:
        with tempfile.TemporaryDirectory() as work, netlab.Lab() as lab:
            if netlab.has_netem():
                lab.netem(delay_ms, loss)
            else:
                lab.delay_box(delay_ms, loss)
            spawn = lambda where, argv, **kw: lab.popen(where, argv, **kw)  # noqa: E731
            # The account service runs beside the station: TCP into pub through the delay box does not
            # arrive (UDP does), and the service is not what is measured here.
            setup = station_test.Setup(work, vigil, hub, viewer, spawn, "pub", netlab.PUB_IP, "b", "127.0.0.1",
                                       "b", "a", sessions=4, cameras=4,
                                       net_check_s=10)  # logins through the delayed path take longer than 1 s
            try:
                ids = station_test.wait_until(lambda: len(set(setup.registered_ids())) >= 4 and setup.registered_ids(),
                                              120, "four NAT IDs")
                time.sleep(2)
                idle = cpu_share(setup.station.pid, 10)
                print(f"| {delay_ms} ms, {loss}% | 0 | - | - | - | {idle * 100:.1f}% |")
                for cams, tag in (([1], "one"), ([1, 2, 3, 4], "four")):
                    # A viewer's link ends with its run; later runs take fresh IDs of the same channels.
                    delays, frames, share = watch(setup, lab, ids[:len(cams)], cams, seconds, tag)
                    median, p99 = figures(delays)
                    print(f"| {delay_ms} ms, {loss}% | {len(cams)} | {frames / len(cams) / seconds:.1f} | {median} | "
                          f"{p99} | {share * 100:.1f}% |", flush=True)
                    time.sleep(3)
            finally:
                setup.close()
                lab.stop_box()
    return 0


if __name__ == "__main__":
    sys.exit(main())
