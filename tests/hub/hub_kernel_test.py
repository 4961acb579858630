"""vigil-hub against forged UDP where the kernel's part matters.

  loopback: raw sockets forge source addresses on 127/8 — a keep-alive from the hub's own
            address must not make it send to itself, and requests forged from a third address
            must not make it re-send a kept answer to the requester;
  netns:    a namespace with two addresses on one interface — the hub, bound to every address,
            answers from the address each datagram was sent to.

usage: hub_kernel_test.py HUB
Exit 0 passed, 1 failed, 77 skipped (not root: no raw sockets, no namespaces).
"""
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zellnet", "netns"))
import lab as netlab  # noqa: E402

SKIP = 77
PORT = 9601
SERIAL = b"0123456789abcdef"


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


def login_request(seq, server):
    token = bytes(((ord(c) ^ SERIAL[i % 16]) + i + 3) % 256 for i, c in enumerate(server))
    text = b"2.0.0.0\t" + token.split(b"\0")[0] + b"\0"
    return struct.pack("<BBH", seq, ord("c"), len(text)) + text


def parse_acceptance(data):
    text_end = data.index(b"\0", 4)
    return struct.unpack_from("<II", data, text_end + 1)


def message(tag, command, payload):
    return struct.pack("<BBH", tag, command, len(payload)) + payload


def setup(command, seq, requester, target, name, status=0):
    """A 'j', 'm' or 'l': the fixed part, the name and its terminator, two padding bytes."""
    body = struct.pack("<IIIIIIB", *requester, *target, 0, 0, status) + name + b"\0\0\0"
    return struct.pack("<BBH", seq, command, len(body)) + body


def with_text(fixed, text):
    """A 'j', 'm' or 'l' from its 29 fixed bytes and its texts (each with its terminator)."""
    body = bytes(fixed[4:29]) + text + b"\0\0"
    return bytes(fixed[:2]) + struct.pack("<H", len(body)) + body


def forge(src, dst, payload):
    """One UDP datagram with any source, through a raw socket (the UDP checksum left 0)."""
    udp = struct.pack("!HHHH", src[1], dst[1], 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), random.randrange(65536), 0, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(src[0]), socket.inet_aton(dst[0]))
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as raw:
        raw.sendto(ip + udp, (dst[0], 0))


class Hub:
    def __init__(self, hub, args, prefix=()):
        self.log = tempfile.NamedTemporaryFile("w+", prefix="hub", suffix=".log")
        self.process = subprocess.Popen(list(prefix) + [hub] + args, stderr=self.log)
        self.wait_for("listening")

    def text(self):
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def wait_for(self, what, timeout_s=10):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if what in self.text():
                return
            check(self.process.poll() is None, f"hub ended: {self.text()}")
            time.sleep(0.02)
        raise Failed(f"no {what!r} in the hub's log: {self.text()}")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


class Client:
    """A client's login socket on 127.0.0.1, spoken to byte by byte."""

    def __init__(self, hub_ip):
        self.hub = (hub_ip, PORT)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(2)
        self.sock.sendto(login_request(1, hub_ip), self.hub)
        data, _ = self.sock.recvfrom(5000)
        self.ids = parse_acceptance(data)
        self.address = self.sock.getsockname()

    def recv_command(self, command, timeout_s=2):
        """Bytes received until one with `command` came (or None)."""
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                return None
            if len(data) > 1 and data[1] == command:
                return data
        return None

    def close(self):
        self.sock.close()


def own_address(hub):
    """A keep-alive forged from the hub's own address and port: the client's entry stays where
    it logged in, so a connect request for it still reaches it (and not the hub itself)."""
    hub_ip = f"127.{random.randrange(1, 255)}.{random.randrange(256)}.{random.randrange(2, 255)}"
    server = Hub(hub, ["--listen", hub_ip, "--http-port", "0"])
    a, b = Client(hub_ip), Client(hub_ip)
    try:
        forge((hub_ip, PORT), (hub_ip, PORT), message(28, ord("!"), struct.pack("<II", *a.ids)))
        forge((hub_ip, PORT), (hub_ip, PORT), login_request(9, hub_ip))
        time.sleep(0.2)
        b.sock.sendto(setup(ord("j"), 5, b.ids, a.ids, b"ZellClient"), b.hub)
        check(a.recv_command(ord("j")) is not None, "the request went to the hub itself, not to A")
        check(server.process.poll() is None, "the hub ended")
        print("ok: a keep-alive from the hub's own address changes nothing")
    finally:
        a.close()
        b.close()
        server.close()


def kept_answer(hub):
    """B's accepting answer is kept for a repeated request. Requests forged from a third
    address draw nothing at A, whatever the size of the answer."""
    hub_ip = f"127.{random.randrange(1, 255)}.{random.randrange(256)}.{random.randrange(2, 255)}"
    server = Hub(hub, ["--listen", hub_ip, "--http-port", "0"])
    a, b = Client(hub_ip), Client(hub_ip)
    try:
        link = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        link.bind(("127.0.0.1", 0))
        request = setup(ord("j"), 7, a.ids, b.ids, b"ZellClient")
        link.sendto(request, a.hub)
        forwarded = b.recv_command(ord("j"))
        check(forwarded is not None, "the request never reached B")
        answer = bytearray(forwarded)
        answer[1] = ord("m")
        b.sock.sendto(with_text(answer, b"ZellClient\0127.0.0.1:1f90\0"), a.hub)
        check(a.recv_command(ord("m")) is not None, "A never got B's answer")
        b.sock.sendto(with_text(answer, b"x" * 4900 + b"\0"), a.hub)  # a huge answer, kept (before the fix) for repeats
        a.recv_command(0, timeout_s=0.3)  # drains whatever came
        for i in range(300):
            forge(("127.9.9.9", 5555 + i % 50), (hub_ip, PORT), request)
        received = 0
        a.sock.settimeout(0.5)
        try:
            while True:
                received += len(a.sock.recv(65536))
        except socket.timeout:
            pass
        check(received == 0, f"A got {received} bytes for {300 * len(request)} forged bytes")
        print("ok: requests forged from a third address draw nothing")
        link.close()
    finally:
        a.close()
        b.close()
        server.close()


def pktinfo_client(server_ip, client_ip):
    """Inside the namespace: logs in to `server_ip` from `client_ip`; prints where the answer came from."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((client_ip, 0))
        s.settimeout(3)
        for _ in range(3):
            s.sendto(login_request(1, server_ip), (server_ip, PORT))
            try:
                _, sender = s.recvfrom(5000)
                print(sender[0])
                return
            except socket.timeout:
                pass
        print("none")


def pktinfo(hub):
    """Two addresses on one interface; the hub is bound to every address. A login sent to the
    second address is answered from the second address."""
    reason = netlab.can_make_namespaces()
    if reason:
        print(f"SKIP: network namespaces cannot be made here ({reason}); the answer address is not tested")
        return SKIP
    ns = f"zhub{os.getpid() % 100000}{random.randrange(1000)}"
    netlab.run("ip", "netns", "add", ns)
    server = None
    try:
        netlab.run("ip", "-n", ns, "link", "set", "lo", "up")
        # A veth pair rather than a dummy interface: kernels without the dummy module have veth.
        netlab.run("ip", "-n", ns, "link", "add", "d0", "type", "veth", "peer", "name", "d1")
        netlab.run("ip", "-n", ns, "link", "set", "d1", "up")
        netlab.run("ip", "-n", ns, "addr", "add", "10.201.0.1/24", "dev", "d0")
        netlab.run("ip", "-n", ns, "addr", "add", "10.201.0.2/24", "dev", "d0")
        netlab.run("ip", "-n", ns, "link", "set", "d0", "up")
        server = Hub(hub, ["--http-port", "0"], prefix=("ip", "netns", "exec", ns))
        for target in ("10.201.0.1", "10.201.0.2"):
            out = netlab.run("ip", "netns", "exec", ns, sys.executable, os.path.abspath(__file__), "pktinfo-client",
                             target, "10.201.0.1").stdout.strip()
            check(out == target, f"a login sent to {target} was answered from {out}")
        print("ok: answered from the address each login was sent to")
    finally:
        if server:
            server.close()
        netlab.run("ip", "netns", "del", ns, check=False)
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "pktinfo-client":
        pktinfo_client(*sys.argv[2:4])
        return 0
    hub = sys.argv[1]
    if os.geteuid() != 0:
        print("SKIP: raw sockets and namespaces need root; forged sources are not tested")
        return SKIP
    try:
        own_address(hub)
        kept_answer(hub)
        return pktinfo(hub)
    except (Failed, netlab.LabError, OSError, subprocess.TimeoutExpired) as error:
        print(f"FAILED: {error}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
