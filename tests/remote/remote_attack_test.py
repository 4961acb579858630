"""The station's remote ports attacked as a stranger would, on loopback: vigil (headless, one
virtual camera, started with an open-file limit of 512 that it may raise to 1024) with
vigil-hub and the spyne account service. Each attack runs against the real station, and
each time an honest viewer must still be served:

- NAT links that never send LOGIN, on every channel: they are ended, a viewer gets in;
- password guessing over a NAT link: few passwords are checked, the link is ended;
- 1,100 idle connections from one address, then 1,280 from forty: probes are answered,
  the connection thread stays quiet, the station stays up;
- password guessing over TCP from one connection and from sixteen addresses: the right
  password at the end of each burst is refused, the owner gets in from a clean address.

usage: remote_attack_test.py VIGIL HUB VIEWER ZELLNET_CAT
Exit 0 passed, 1 failed. Figures go to standard output.
"""
import os
import random
import re
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_station_test import Failed, Setup, check, nat_viewer_watches, wait_until  # noqa: E402

OPEN_FILES = (512, 1024)  # the station's soft and hard limit


def gbk(text):
    return text.encode("gbk")


def login_line(user, password):
    return gbk(f"LOGIN {user}★{password}◆[1]\n")


def connect(port, source, timeout=5):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_lines(s, count, timeout_s):
    """Up to `count` CR LF lines (fewer when the station closes or the time is up)."""
    data = b""
    deadline = time.monotonic() + timeout_s
    while data.count(b"\r\n") < count and time.monotonic() < deadline:
        s.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n")[:count] if data else []


def probe(port, source="127.0.0.1"):
    """An honest viewer's HELLO; True when it is answered within 5 s."""
    try:
        with connect(port, source) as s:
            s.sendall(b"HELLO \n")
            return read_lines(s, 1, 5) == [b"HELLO_REPLY"]
    except OSError:
        return False


def thread_cpu_s(pid, name):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            if open(f"/proc/{pid}/task/{task}/comm").read().strip() != name:
                continue
            fields = open(f"/proc/{pid}/task/{task}/stat").read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total / os.sysconf("SC_CLK_TCK")


class Cat:
    """zellnet-cat linked to a station channel; its standard error gathered as it comes."""

    def __init__(self, program, hub_ip, nat_id, lines_type=None):
        args = [program, "--server", hub_ip, "--timeout", "120"]
        if lines_type is not None:
            args += ["--lines", str(lines_type)]
        self.process = subprocess.Popen(args + ["connect", nat_id], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.said = ""
        self.out = b""
        self.threads = [threading.Thread(target=self._gather, args=(self.process.stderr, "said"), daemon=True),
                        threading.Thread(target=self._gather, args=(self.process.stdout, "out"), daemon=True)]
        for t in self.threads:
            t.start()

    def _gather(self, stream, field):
        for chunk in iter(lambda: stream.read1(4096), b""):
            if field == "said":
                self.said += chunk.decode(errors="replace")
            else:
                self.out += chunk

    def linked(self):
        return "linked" in self.said

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def links_without_login(setup, cat_program, ids):
    cats = [Cat(cat_program, setup.hub_ip, nat_id) for nat_id in ids]
    try:
        wait_until(lambda: all(c.linked() for c in cats), 60, "both channels linked by strangers")
        linked_at = time.monotonic()
        wait_until(lambda: all(c.process.poll() is not None for c in cats), 60, "the station to end the silent links")
        held_s = time.monotonic() - linked_at
    finally:
        for c in cats:
            c.close()
    check(held_s <= 20, f"silent links held every channel for {held_s:.1f} s")
    check("没有登录, 断开" in setup.station_text(), "no debug line for the ended links")
    print(f"ok: {len(ids)} links without LOGIN held the channels {held_s:.1f} s, then the station ended them")
    nat_viewer_watches(setup, ids[0], cameras="1")


def nat_guessing(setup, cat_program, nat_id):
    before = setup.station_text().count("LOGIN密码:guess")
    cat = Cat(cat_program, setup.hub_ip, nat_id, lines_type=100)
    try:
        wait_until(cat.linked, 60, "the guesser's link")
        started = time.monotonic()
        guesses = b"".join(gbk(f"LOGIN x★guess{i}◆[1]\n") for i in range(2000)) + gbk("LOGIN x★mon-pw◆[1]\n")
        cat.process.stdin.write(guesses)
        cat.process.stdin.close()
        wait_until(lambda: cat.process.poll() is not None, 60, "the station to end the guessing link")
        held_s = time.monotonic() - started
    finally:
        cat.close()
    replies = cat.out.decode("gbk", errors="replace").splitlines()
    checked = setup.station_text().count("LOGIN密码:guess") - before
    print(f"figure: NAT guessing: {len(replies)} replies to 2,001 LOGIN lines, {checked} passwords checked, "
          f"link ended after {held_s:.1f} s")
    check(replies and "LOGIN OK" not in replies, f"the guesser got in: {replies[-3:]}")
    check(checked <= 6, f"{checked} NAT passwords checked in {held_s:.1f} s")
    check(held_s <= 20, f"the guessing link stayed {held_s:.1f} s")
    # The same address still gets in with the right password (it has failed a few times, so
    # it may wait a little).
    nat_viewer_watches(setup, nat_id, cameras="1")


def connection_floods(setup):
    port = setup.tcp_port
    pid = setup.station.pid
    limits = re.search(r"Max open files\s+(\d+)\s+(\d+)", open(f"/proc/{pid}/limits").read())
    check(limits and int(limits.group(1)) == OPEN_FILES[1], f"open-file limit not raised: {limits.group(0)}")
    flood, answered, probes = [], 0, 0
    started = time.monotonic()
    cpu_before = thread_cpu_s(pid, "remote-tcp")
    try:
        for i in range(1100):
            try:
                s = connect(port, "127.0.9.1")
                s.sendall(b"HELLO \n")
                flood.append(s)
            except OSError:
                pass
            if i % 100 == 0:
                probes += 1
                answered += probe(port)
        time.sleep(3)  # the flood idles, as in the attack
        probes += 1
        answered += probe(port)
        cpu_s = thread_cpu_s(pid, "remote-tcp") - cpu_before
        elapsed = time.monotonic() - started
        print(f"figure: 1,100 connections from one address: {answered} of {probes} honest probes answered, "
              f"connection thread {100 * cpu_s / elapsed:.0f}% of a core")
        check(answered == probes, f"{probes - answered} of {probes} probes unanswered")
        check(cpu_s < 0.5 * elapsed, f"the connection thread used {cpu_s:.1f} s of CPU in {elapsed:.1f} s")
        for s in flood:
            s.close()
        flood, answered, probes = [], 0, 0
        for a in range(40):
            for _ in range(32):
                try:
                    flood.append(connect(port, f"127.0.13.{a + 1}"))
                except OSError:
                    pass
            probes += 1
            answered += probe(port, "127.0.0.2")
        print(f"figure: 1,280 connections from forty addresses: {answered} of {probes} honest probes answered")
        check(answered == probes, f"{probes - answered} of {probes} probes unanswered")
    finally:
        for s in flood:
            s.close()
    check(setup.station.poll() is None, f"the station ended:\n{setup.station_text()[-3000:]}")


def tcp_guessing(setup):
    port = setup.tcp_port
    right = login_line("station", "net-pw")
    results = {}

    def guess(source, count):
        with connect(port, source, timeout=60) as s:
            s.sendall(b"".join(login_line("station", f"guess{i}") for i in range(count)) + right)
            t = time.monotonic()
            replies = read_lines(s, count + 1, 60)
            results[source] = (replies, time.monotonic() - t)

    # One connection first, then sixteen addresses at once.
    guess("127.0.10.1", 2000)
    replies, one_s = results["127.0.10.1"]
    print(f"figure: TCP guessing from one connection: {len(replies)} of 2,001 LOGIN lines answered in {one_s:.1f} s, "
          f"the right password last got {replies[-1:]}")
    check(replies and replies[-1] == b"LOGIN ERROR", "the right password after 2,000 guesses got in")
    check("127.0.10.1密码错误次数过多, 暂时封锁10分钟" in setup.station_text(), "the blocked address is not in the debug log")
    threads = [threading.Thread(target=guess, args=(f"127.0.11.{a + 1}", 200)) for a in range(16)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(90)
    elapsed = time.monotonic() - started
    total = sum(len(r[0]) for source, r in results.items() if source != "127.0.10.1")
    print(f"figure: TCP guessing from sixteen addresses: {total} of 3,216 LOGIN lines answered in {elapsed:.1f} s; "
          f"the right password last got {sorted(set(r[0][-1].decode() for r in results.values() if r[0]))}")
    check(len(results) == 17, "a guesser got no answers")
    for source, (replies, _) in results.items():
        check(replies and replies[-1] == b"LOGIN ERROR", f"{source}: the right password after the guesses got "
                                                            f"{replies[-1:]}")
    check("帐号station密码错误次数过多" in setup.station_text(), "the attacked account is not in the debug log")
    started = time.monotonic()
    with connect(port, "127.0.12.1") as s:
        s.sendall(right)
        reply = read_lines(s, 1, 10)
    check(reply == [b"LOGIN OK"], f"the owner from a clean address got {reply}")
    print(f"ok: the owner from a clean address logged in in {1000 * (time.monotonic() - started):.0f} ms")


def main():
    vigil, hub, viewer, cat = sys.argv[1:5]
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)

    def spawn(where, argv, **kwargs):
        if argv[0] == vigil:
            kwargs["preexec_fn"] = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, OPEN_FILES)
        return subprocess.Popen(argv, **kwargs)

    hub_ip = f"127.{random.randrange(1, 255)}.{random.randrange(256)}.{random.randrange(2, 255)}"
    with tempfile.TemporaryDirectory() as work:
        setup = None
        try:
            setup = Setup(work, vigil, hub, viewer, spawn, None, hub_ip, None, "127.0.0.1", None, None, cameras=1)
            ids = wait_until(lambda: len(set(setup.registered_ids())) >= 2 and setup.registered_ids(), 90,
                             "two NAT IDs at the account service")
            links_without_login(setup, cat, ids)
            nat_guessing(setup, cat, ids[1])
            connection_floods(setup)
            tcp_guessing(setup)
        except (Failed, subprocess.TimeoutExpired, OSError) as error:
            print(f"FAILED: {error}")
            if setup:
                print(setup.station_text()[-2000:])
            return 1
        finally:
            if setup:
                setup.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
