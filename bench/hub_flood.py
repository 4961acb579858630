#!/usr/bin/env python3
"""The hub under a flood of forged datagrams, while honest clients keep their logins and link.

usage: sudo bench/hub_flood.py BUILD_DIR [RATE] [SECONDS] [CLIENTS]
       (defaults 100000 datagrams a second for 10 s, 100 clients; a release build)

Everything runs in a network namespace the script makes (loopback only) and removes: vigil-hub
bound to 127.0.0.1, `hub_flood clients` (the honest zellnet instances) and `hub_flood flood`
(raw-socket datagrams from random sources in 127.66.0.0/16: logins, keep-alives, connect
requests, and keep-alives and logouts carrying honest clients' IDs). iptables counters in the
namespace count the flood's bytes in and the hub's bytes out to the forged sources; the hub's
CPU time and memory come from /proc. Prints one Markdown table row and the details.
HUB=PATH in the environment runs another vigil-hub (an older build, as the anchor).
"""
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "zellnet", "netns"))
import lab as netlab  # noqa: E402

FLOOD_NET = "127.66.0.0/16"


def counter(ns, chain, rule):
    out = netlab.run("ip", "netns", "exec", ns, "iptables", "-L", chain, "-v", "-x", "-n").stdout
    for line in out.splitlines():
        if rule in line:
            fields = line.split()
            return int(fields[0]), int(fields[1])
    return 0, 0


def udp_figures(ns):
    """The namespace's UDP counters (/proc/net/snmp)."""
    lines = [line.split() for line in netlab.run("ip", "netns", "exec", ns, "cat", "/proc/net/snmp").stdout.splitlines()
             if line.startswith("Udp:")]
    return dict(zip(lines[0][1:], lines[1][1:])) if len(lines) >= 2 else {}


def proc_figures(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    rss = hwm = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    return cpu, rss, hwm


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    reason = netlab.can_make_namespaces()
    if reason:
        print(f"cannot make a namespace here: {reason}")
        return 77
    hub_path = os.environ.get("HUB") or os.path.join(build, "vigil-hub")
    flood_path = os.path.join(build, "bench", "hub_flood")
    ns = f"zflood{os.getpid() % 100000}{random.randrange(1000)}"
    netlab.run("ip", "netns", "add", ns)
    processes = []
    work = tempfile.mkdtemp(prefix="hubflood")
    try:
        netlab.run("ip", "-n", ns, "link", "set", "lo", "up")
        for chain, match in (("INPUT", ["-s", FLOOD_NET, "--dport", "9601"]),
                             ("OUTPUT", ["-d", FLOOD_NET, "--sport", "9601"])):
            netlab.run("ip", "netns", "exec", ns, "iptables", "-A", chain, "-p", "udp", *match)
        # A large enough receive buffer for bursts, as a server host would have.
        netlab.run("ip", "netns", "exec", ns, "sysctl", "-qw", "net.core.rmem_max=4194304")
        hub_log = open(os.path.join(work, "hub.log"), "w+")
        hub = subprocess.Popen(["ip", "netns", "exec", ns, hub_path, "--listen", "127.0.0.1", "--http-port", "0"], stderr=hub_log)
        processes.append(hub)
        time.sleep(0.5)
        hub_pid = hub.pid  # `ip netns exec` runs the program in its own process
        ids = os.path.join(work, "ids")
        clients = subprocess.Popen(["ip", "netns", "exec", ns, flood_path, "clients", "127.0.0.1", str(count), ids,
                                    str(seconds + 4)], stdout=subprocess.PIPE, text=True)
        processes.append(clients)
        if clients.stdout.readline().strip() != "ready":
            raise RuntimeError("the honest clients did not log in")
        cpu0, rss0, _ = proc_figures(hub_pid)
        start = time.monotonic()
        flood = subprocess.Popen(["ip", "netns", "exec", ns, flood_path, "flood", "127.0.0.1", str(rate), str(seconds),
                                  ids], stdout=subprocess.PIPE, text=True)
        processes.append(flood)
        peak_rss = rss0
        while flood.poll() is None:
            time.sleep(0.5)
            peak_rss = max(peak_rss, proc_figures(hub_pid)[1])
        flood_s = time.monotonic() - start
        cpu1, rss1, hwm = proc_figures(hub_pid)
        flood_text = flood.stdout.read().strip()
        clients_text = clients.communicate(timeout=seconds + 60)[0].strip()
        udp = udp_figures(ns)
        in_packets, in_bytes = counter(ns, "INPUT", FLOOD_NET)
        out_packets, out_bytes = counter(ns, "OUTPUT", FLOOD_NET)
        hub.terminate()
        hub.wait(10)
        hub_log.seek(0)
        log_lines = hub_log.read().splitlines()
        cpu_share = (cpu1 - cpu0) / flood_s
        ratio = out_bytes / in_bytes if in_bytes else float("nan")
        print(f"| {time.strftime('%Y-%m-%d')} | {rate} /s for {seconds} s | {clients_text} | "
              f"{cpu_share:.2f} core | {rss0 / 1024:.1f} → {peak_rss / 1024:.1f} MB (peak {hwm / 1024:.1f}) | "
              f"{out_bytes} / {in_bytes} = **{ratio:.4f}** |")
        print(f"{flood_text}; hub received {in_packets} forged datagrams, sent {out_packets} to forged sources; "
              f"hub log {len(log_lines)} lines; kernel: {udp.get('InDatagrams')} UDP datagrams delivered, "
              f"{udp.get('RcvbufErrors')} dropped for a full receive buffer")
        for line in log_lines:
            if "dropped" in line or "traversal: received" in line:
                print("  " + line)
        ok = clients.returncode == 0 and ratio <= 1
        return 0 if ok else 1
    finally:
        for p in processes:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        netlab.run("ip", "netns", "del", ns, check=False)


if __name__ == "__main__":
    sys.exit(main())
