"""Figures of the station's remote ports under attack, for any build (the test
tests/remote/remote_attack_test.py asserts the sound answers; this only measures, so that the
same attacks can be run against an older station too).

usage: python3 bench/remote_attack.py BUILD_DIR [ZELLNET_CAT]
BUILD_DIR holds vigil, vigil-hub and vigil-viewer; ZELLNET_CAT needs --lines (default: the one in
BUILD_DIR). The station starts with an open-file limit of 512 (hard 1,024), one virtual camera and
two NAT channels, everything on loopback.
"""
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "remote"))
import remote_attack_test as attack  # noqa: E402
from remote_station_test import Setup, wait_until  # noqa: E402


def silent_links(setup, cat, ids):
    cats = [attack.Cat(cat, setup.hub_ip, nat_id) for nat_id in ids]
    wait_until(lambda: all(c.linked() for c in cats), 60, "both channels linked")
    started = time.monotonic()
    while time.monotonic() - started < 60 and any(c.process.poll() is None for c in cats):
        time.sleep(0.2)
    held = time.monotonic() - started
    ended = all(c.process.poll() is not None for c in cats)
    for c in cats:
        c.close()  # killed: no stop notice, as an attacker leaves
    started = time.monotonic()
    while True:  # an honest link; the channel may still be held
        c = attack.Cat(cat, setup.hub_ip, ids[1], lines_type=100)
        while not c.linked() and c.process.poll() is None:
            time.sleep(0.1)
        if c.linked():
            break
        c.close()
        time.sleep(1)
    busy = time.monotonic() - started
    print(f"links without LOGIN on both channels: {'ended after' if ended else 'still held after'} {held:.1f} s; "
          f"a new link got through {busy:.1f} s after they were killed")
    return c


def nat_guessing(setup, cat):
    before = setup.station_text().count("LOGIN密码:guess")
    started = time.monotonic()
    cat.process.stdin.write(b"".join(attack.gbk(f"LOGIN x★guess{i}◆[1]\n") for i in range(2000)) +
                            attack.gbk("LOGIN x★mon-pw◆[1]\n"))
    cat.process.stdin.flush()
    wait_until(lambda: cat.out.count(b"\n") >= 2001 or cat.process.poll() is not None, 60, "the replies")
    answered = time.monotonic() - started
    while time.monotonic() - started < 30 and cat.process.poll() is None:
        time.sleep(0.2)
    replies = cat.out.decode("gbk", errors="replace").splitlines()
    checked = setup.station_text().count("LOGIN密码:guess") - before
    kept = cat.process.poll() is None
    cat.close()
    print(f"NAT guessing, 2,000 wrong and the right one last on one link: {len(replies)} replies in {answered:.1f} s, "
          f"{checked} passwords checked, the last reply {replies[-1:]}, the link "
          f"{'kept after 30 s' if kept else f'ended after {time.monotonic() - started:.1f} s'}")


def tcp_guessing(setup):
    with attack.connect(setup.tcp_port, "127.0.10.1", timeout=60) as s:
        started = time.monotonic()
        s.sendall(b"".join(attack.login_line("station", f"guess{i}") for i in range(2000)) +
                  attack.login_line("station", "net-pw"))
        replies = attack.read_lines(s, 2001, 60)
    print(f"TCP guessing, 2,000 wrong and the right one last on one connection: {len(replies)} replies in "
          f"{time.monotonic() - started:.2f} s, the last {replies[-1:]}; address blocked: "
          f"{'127.0.10.1密码错误次数过多' in setup.station_text()}")


def connection_flood(setup):
    port, pid = setup.tcp_port, setup.station.pid
    flood, answered, probes = [], 0, 0
    started, cpu = time.monotonic(), attack.thread_cpu_s(pid, "remote-tcp")
    for i in range(1100):
        try:
            s = attack.connect(port, "127.0.9.1")
            s.sendall(b"HELLO \n")
            flood.append(s)
        except OSError:
            pass
        if i % 100 == 0:
            probes += 1
            answered += attack.probe(port)
    time.sleep(3)
    probes += 1
    answered += attack.probe(port)
    share = (attack.thread_cpu_s(pid, "remote-tcp") - cpu) / (time.monotonic() - started)
    for s in flood:
        s.close()
    limits = open(f"/proc/{pid}/limits").read() if setup.station.poll() is None else ""
    soft = next((line.split()[3] for line in limits.splitlines() if line.startswith("Max open files")), "-")
    print(f"1,100 connections from one address: {answered} of {probes} honest probes answered, the connection "
          f"thread {100 * share:.0f}% of a core, station {'up' if setup.station.poll() is None else 'ended'}, "
          f"its open-file limit {soft}")


def main():
    build = sys.argv[1]
    cat = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "zellnet-cat")
    vigil = os.path.join(build, "vigil")
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)

    def spawn(where, argv, **kwargs):
        if argv[0] == vigil:
            kwargs["preexec_fn"] = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, attack.OPEN_FILES)
        return subprocess.Popen(argv, **kwargs)

    hub_ip = f"127.{random.randrange(1, 255)}.{random.randrange(256)}.{random.randrange(2, 255)}"
    with tempfile.TemporaryDirectory() as work:
        setup = Setup(work, vigil, os.path.join(build, "vigil-hub"), os.path.join(build, "vigil-viewer"), spawn, None,
                      hub_ip, None, "127.0.0.1", None, None, cameras=1)
        try:
            ids = wait_until(lambda: len(set(setup.registered_ids())) >= 2 and setup.registered_ids(), 90, "NAT IDs")
            guesser = silent_links(setup, cat, ids)
            nat_guessing(setup, guesser)
            tcp_guessing(setup)
            connection_flood(setup)
        finally:
            setup.close()


if __name__ == "__main__":
    main()
