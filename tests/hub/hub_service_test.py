"""vigil-hub's account web service from the outside: every operation through zeep (a SOAP
client built from the hub's own WSDL), the login failure codes, the administration command
against a running hub, NAT IDs that expire with their traversal login, and hostile HTTP
(malformed and entity-laden XML, huge and compressed bodies, wrong headers, slow and many
connections): each gets a fault or a 4xx at once, the hub lives on and its tables stay.

usage: hub_service_test.py HUB
Exit 0 passed, 1 failed.
"""
import gzip
import http.client
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

import zeep
import zeep.exceptions

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hub_kernel_test as kernel  # noqa: E402
from hub_kernel_test import Failed, check, login_request, message, parse_acceptance  # noqa: E402

PATH = "/WebService/ClientService.asmx"
NS = "http://tempuri.org/"


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Hub(kernel.Hub):
    """A vigil-hub with its own account file on free loopback ports."""

    def __init__(self, hub, work, traversal=False, ads=None):
        self.hub, self.db = hub, os.path.join(work, f"accounts-{time.monotonic_ns()}.sqlite")
        self.port = free_port()
        args = ["--db", self.db, "--http-listen", "127.0.0.1", "--http-port", str(self.port)]
        if traversal:
            self.udp = free_port(socket.SOCK_DGRAM)
            args += ["--listen", "127.0.0.1", "--traversal-port", str(self.udp)]
        else:
            args += ["--no-traversal"]
        if ads:
            args += ["--ads", ads]
        try:
            super().__init__(hub, args)
            self.wait_for("account service listening")
        except Failed:
            if getattr(self, "process", None):
                self.process.kill()
                self.process.wait()
            raise
        self.url = f"http://127.0.0.1:{self.port}{PATH}"

    def admin(self, *args, stdin=None):
        r = subprocess.run([self.hub, "--db", self.db, "account", *args], input=stdin, capture_output=True,
                           text=True, timeout=60)
        return r.returncode, r.stdout + r.stderr

    def accounts(self):
        rc, out = self.admin("list")
        check(rc == 0, f"account list failed: {out}")
        rows = {}
        for line in out.splitlines()[1:]:
            f = line.split()
            rows[f[1]] = {"id": int(f[0]), "mode": f[2], "online": f[3], "disabled": f[6], "minutes": int(f[7])}
        return rows

    def alive(self):
        check(self.process.poll() is None, f"hub ended: {self.text()}")


def client(hub):
    return zeep.Client(hub.url + "?wsdl").service


def raw(hub, body, headers=None, source="127.0.0.1", timeout=5):
    """One POST to the service; (status, body text)."""
    h = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"http://tempuri.org/HelloWorld"'}
    h.update(headers or {})
    c = http.client.HTTPConnection("127.0.0.1", hub.port, timeout=timeout, source_address=(source, 0))
    c.request("POST", PATH, body=body, headers=h)
    r = c.getresponse()
    text = r.read().decode("utf-8", "replace")
    c.close()
    return r.status, text


def envelope(op, inner=""):
    return (f'<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
            f'envelope/"><soap:Body><{op} xmlns="{NS}">{inner}</{op}></soap:Body></soap:Envelope>')


ADS = "火热招租|http://ads.example/1\n# a comment\nno bar here\nsecond|http://two\n"


def every_operation(hub):
    check(hub.admin("add", "站点一", "--password", "密码1", "--member-mode", "2")[0] == 0, "add failed")
    s = client(hub)
    check(s.HelloWorld() == "Hello World", "HelloWorld")
    answer = s.ClientLogin(UserName="站点一", PassWord="密码1", ClientType="0")
    check(answer == ["1", "1", "2", "1", "1", "60"], f"login answer {answer}")
    uid = int(answer[1])
    check(s.GetADs() == ["火热招租|http://ads.example/1", "second|http://two"], f"ads {s.GetADs()}")
    s.ClearALLNatID(UserID=uid)
    for n in ("a1@b1", "a2@b2", "a3@b3"):
        check(s.AddNatID(UserID=uid, Nat_ID=n) == 1, f"AddNatID {n}")
    taken = [s.GetNatID(UserID=uid) for _ in range(4)]
    check(taken[:3] == ["a1@b1", "a2@b2", "a3@b3"] and taken[3] in ("", None), f"GetNatID gave {taken}")
    check(s.FreeNatID(Nat_ID="a2@b2") == 1 and s.FreeNatID(Nat_ID="nobody") == 0, "FreeNatID")
    check(s.GetNatID(UserID=uid) == "a2@b2", "a freed ID is handed out again")
    s.ClientConnection(UserID=uid)
    s.SMSwarning(UserID=uid, SendMessage="测试")
    s.ClientContinue(UserID=uid, Interval=2)
    s.ClientContinue(UserID=uid, Interval=1)
    s.ClientClosed(UserID=uid, OnLineMinutes=5)  # 3 of the 5 were reported already
    row = hub.accounts()["站点一"]
    check(row["online"] == "0" and row["minutes"] == 5, f"on-line minutes and flag: {row}")
    s.ClearALLNatID(UserID=uid)
    check(s.GetNatID(UserID=uid) in ("", None), "ClearALLNatID left IDs")
    # The calls that change an account come only from where it logged in.
    status, text = raw(hub, envelope("ClearALLNatID", f"<UserID>{uid}</UserID>"),
                       {"SOAPAction": NS + "ClearALLNatID"}, source="127.0.0.2")
    check(status == 500 and "not logged in" in text, f"ClearALLNatID from another address: {status} {text}")
    status, text = raw(hub, envelope("AddNatID", "<UserID>999</UserID><Nat_ID>x@y</Nat_ID>"),
                       {"SOAPAction": NS + "AddNatID"})
    check(status == 500 and "faultstring" in text, "AddNatID for an account never logged in")
    # Bounded IDs per account.
    results = [s.AddNatID(UserID=uid, Nat_ID=f"{i:x}@1") for i in range(70)]
    check(results.count(1) == 64 and results[-1] == 0, f"bound of IDs per account: {results.count(1)}")
    check("login of \"站点一\" (user 1) from 127.0.0.1" in hub.text(), "no login line")
    check("registered NAT ID a1@b1" in hub.text(), "no registration line")


def failure_codes(hub):
    hub.admin("add", "alice", "--password", "right")
    hub.admin("add", "bob", "--password", "right")
    hub.admin("disable", "bob")
    s = client(hub)
    cases = [("nobody", "x", "1"), ("alice", "wrong", "2"), ("alice", "", "3"), ("bob", "right", "4"),
             ("x' OR '1'='1", "x' OR '1'='1", "1"), ("alice'--", "right", "1")]
    for name, password, code in cases:
        answer = s.ClientLogin(UserName=name, PassWord=password, ClientType="0")
        check(answer[:2] == ["0", code] and len(answer) == 6, f"{name}/{password}: {answer}, wanted code {code}")
    # Failures are counted per address: the tenth blocks the address (code 5), also for the
    # right password, while another address still logs in.
    for _ in range(4):
        s.ClientLogin(UserName="alice", PassWord="wrong", ClientType="0")
    answer = s.ClientLogin(UserName="alice", PassWord="right", ClientType="0")
    check(answer[:2] == ["0", "5"], f"blocked address: {answer}")
    status, text = raw(hub, envelope("ClientLogin", "<UserName>alice</UserName><PassWord>right</PassWord>"),
                       {"SOAPAction": NS + "ClientLogin"}, source="127.0.0.3")
    check(status == 200 and "<string>1</string><string>1</string>" in text, f"other address: {text}")
    check("refused for a while" in hub.text(), "no line for the blocked address")


def administration(hub):
    s = client(hub)
    login = lambda p: s.ClientLogin(UserName="station", PassWord=p, ClientType="0")[:2]  # noqa: E731
    check(login("one") == ["0", "1"], "unknown before add")
    check(hub.admin("add", "station", "--password", "one")[0] == 0, "add")
    check(hub.admin("add", "station", "--password", "two")[0] != 0, "a taken name is refused")
    check(hub.admin("add", "bad\nname", "--password", "x")[0] != 0, "a control character in a name")
    check(login("one") == ["1", "1"], "login after add")
    check(login("one") == ["1", "1"], "login again (the verified cache)")
    rc, out = hub.admin("passwd", "station", stdin="two\n")
    check(rc == 0, f"passwd: {out}")
    check(login("one") == ["0", "2"], "the old password still works after passwd (stale cache)")
    check(login("two") == ["1", "1"], "the new password")
    check(s.AddNatID(UserID=1, Nat_ID="5@6") == 1, "AddNatID while enabled")
    check(hub.admin("disable", "station")[0] == 0, "disable")
    check(login("two") == ["0", "4"], "disabled account logs in")
    try:
        s.AddNatID(UserID=1, Nat_ID="7@8")
        raise Failed("a disabled account registers IDs")
    except zeep.exceptions.Fault:
        pass
    check(hub.admin("enable", "station")[0] == 0 and login("two") == ["1", "1"], "enable")
    check(hub.admin("remove", "station")[0] == 0, "remove")
    check(login("two") == ["0", "1"], "removed account logs in")
    check(hub.admin("remove", "station")[0] != 0, "removing twice succeeds")
    check(hub.accounts() == {}, "list after remove")


def expired_ids(hub):
    """An ID whose traversal login ended at this hub is dropped instead of handed out; IDs of
    another traversal server are kept."""
    hub.admin("add", "st", "--password", "pw")
    s = client(hub)
    s.ClientLogin(UserName="st", PassWord="pw", ClientType="0")
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    udp.settimeout(3)
    udp.sendto(login_request(1, "127.0.0.1"), ("127.0.0.1", hub.udp))
    id1, id2 = parse_acceptance(udp.recvfrom(5000)[0])
    live = f"{id1:x}@{id2:x}"
    # A station may log in to another traversal server: IDs unknown here are kept.
    check(s.AddNatID(UserID=1, Nat_ID=live) == 1 and s.AddNatID(UserID=1, Nat_ID="dead@beef") == 1, "AddNatID")
    check(s.GetNatID(UserID=1) == live, "the logged-in ID is handed out first")
    check(s.FreeNatID(Nat_ID=live) == 1, "free the live ID")
    udp.sendto(message(28, ord("e"), id1.to_bytes(4, "little") + id2.to_bytes(4, "little")), ("127.0.0.1", hub.udp))
    hub.wait_for("logged out")
    check(s.GetNatID(UserID=1) == "dead@beef", "an ID of another traversal server was dropped")
    check(s.GetNatID(UserID=1) in ("", None), "an ID whose login ended here is handed out")
    check(s.FreeNatID(Nat_ID=live) == 0, "the ended ID was not dropped")
    udp.close()


def hostile(hub):
    hub.admin("add", "owner", "--password", "pw")
    s = client(hub)
    s.ClientLogin(UserName="owner", PassWord="pw", ClientType="0")
    s.AddNatID(UserID=1, Nat_ID="1@1")
    before = hub.accounts()
    laughs = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">' +
              "".join(f'<!ENTITY lol{i} "{("&lol%s;" % (i - 1 if i > 1 else "")) * 10}">' for i in range(1, 10)) +
              "]>" + envelope("ClientLogin", "<UserName>&lol9;</UserName>").split("?>", 1)[1])
    xxe = ('<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]>' +
           envelope("ClientLogin", "<UserName>&x;</UserName>").split("?>", 1)[1])
    clear = envelope("ClearALLNatID", "<UserID>1</UserID>")
    cases = [
        ("malformed XML", b"<soap:Envelope><unclosed>", {}, 500),
        ("not SOAP", b"<a/>", {}, 500),
        ("billion laughs", laughs.encode(), {"SOAPAction": NS + "ClientLogin"}, 500),
        ("external entity", xxe.encode(), {"SOAPAction": NS + "ClientLogin"}, 500),
        ("huge body", b"<a>" + b"x" * (2 << 20) + b"</a>", {}, 413),
        ("gzip bomb", gzip.compress(b"<" * (8 << 20)), {"Content-Encoding": "gzip"}, 415),
        ("wrong SOAPAction", clear.encode(), {"SOAPAction": NS + "HelloWorld"}, 500),
        ("no SOAPAction", clear.encode(), {"SOAPAction": ""}, 500),
        ("not UTF-8", envelope("ClientLogin", "<UserName>\xff\xfe</UserName>").encode("latin-1"),
         {"SOAPAction": NS + "ClientLogin"}, 500),
        ("declared GBK", clear.encode(), {"Content-Type": "text/xml; charset=gbk", "SOAPAction": NS + "ClearALLNatID"},
         415),
        ("not XML type", clear.encode(), {"Content-Type": "application/json", "SOAPAction": NS + "ClearALLNatID"}, 415),
        ("unknown operation", envelope("DropTables").encode(), {"SOAPAction": NS + "DropTables"}, 500),
        ("integer overflow", envelope("ClearALLNatID", "<UserID>4294967297</UserID>").encode(),
         {"SOAPAction": NS + "ClearALLNatID"}, 500),
        ("SQL in an integer", envelope("ClearALLNatID", "<UserID>1 OR 1=1</UserID>").encode(),
         {"SOAPAction": NS + "ClearALLNatID"}, 500),
        ("long name", envelope("ClientLogin", "<UserName>" + "n" * 5000 + "</UserName>").encode(),
         {"SOAPAction": NS + "ClientLogin"}, 500),
        ("deep nesting", envelope("ClientLogin", "<a>" * 5000 + "</a>" * 5000).encode(),
         {"SOAPAction": NS + "ClientLogin"}, 500),
    ]
    for what, body, headers, status in cases:
        t0 = time.monotonic()
        got, text = raw(hub, body, headers)
        check(got == status, f"{what}: status {got}, wanted {status}: {text[:200]}")
        check(time.monotonic() - t0 < 3, f"{what}: took {time.monotonic() - t0:.1f} s")
        check("root:" not in text, f"{what}: a local file leaked")
        if status == 500:
            check("<faultcode>soap:Client</faultcode>" in text, f"{what}: no client fault: {text[:200]}")
    # Bodies the library would read without its size limit (chunked) or unpack beyond it
    # (compressed) are refused from their headers, before the body arrives.
    for extra, status in ((b"Transfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n", b"411"),
                          (b"Content-Encoding: gzip\r\nContent-Length: 100000\r\n\r\nxx", b"415")):
        c = socket.create_connection(("127.0.0.1", hub.port))
        c.sendall(b"POST " + PATH.encode() + b" HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n" + extra)
        c.settimeout(3)
        answer = c.recv(100)
        check(answer.startswith(b"HTTP/1.1 " + status), f"early refusal: {answer}")
        c.close()
    # A burst of logins (wrong passwords, from many addresses) gets quick refusals beyond the
    # verifications that may run or wait, and the other calls are answered meanwhile.
    burst = []

    def login(n):
        burst.append(raw(hub, envelope("ClientLogin", "<UserName>owner</UserName><PassWord>no</PassWord>").encode(),
                         {"SOAPAction": NS + "ClientLogin"}, source=f"127.0.1.{n}", timeout=30))
    threads = [threading.Thread(target=login, args=(n,)) for n in range(1, 25)]
    for t in threads:
        t.start()
    t0 = time.monotonic()
    check(s.GetNatID(UserID=1) == "1@1" and time.monotonic() - t0 < 2, "GetNatID during a login burst")
    s.FreeNatID(Nat_ID="1@1")
    for t in threads:
        t.join()
    check(all(st == 200 and "<string>2</string>" in text or st == 500 and "try again" in text
              for st, text in burst), f"login burst answers: {[b[0] for b in burst]}")
    check(any(st == 500 for st, _ in burst), "no login of the burst was refused as busy")
    # GetNatID takes an ID until the station frees it: one address cannot take them all.
    for n in range(30):
        s.AddNatID(UserID=1, Nat_ID=f"{n}@9")
    answers = [raw(hub, envelope("GetNatID", "<UserID>1</UserID>").encode(), {"SOAPAction": NS + "GetNatID"},
                   source="127.0.0.9") for _ in range(40)]
    check(sum(st == 500 and "too many GetNatID" in text for st, text in answers) >= 10, "GetNatID is not limited")
    check(raw(hub, envelope("GetNatID", "<UserID>1</UserID>").encode(), {"SOAPAction": NS + "GetNatID"},
              source="127.0.0.10")[1].count("@9") == 1, "another address gets no ID")
    s.ClearALLNatID(UserID=1)
    s.AddNatID(UserID=1, Nat_ID="1@1")
    # SQL metacharacters in names go in as text.
    evil = "Robert');DROP/**/TABLE/**/accounts;--"
    check(hub.admin("add", evil, "--password", "pw")[0] == 0, "add a name with SQL in it")
    check(s.ClientLogin(UserName=evil, PassWord="pw", ClientType="0")[0] == "1", "log in with SQL in the name")
    check(s.FreeNatID(Nat_ID="1@1' OR '1'='1") == 0, "SQL in a NAT ID")
    # Slow clients: partial requests hold a connection only until the read timeout, and the
    # service answers others meanwhile.
    slow = []
    for _ in range(8):
        c = socket.create_connection(("127.0.0.1", hub.port))
        c.sendall(b"POST " + PATH.encode() + b" HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n<soap")
        slow.append(c)
    t0 = time.monotonic()
    check(s.HelloWorld() == "Hello World", "answer beside slow clients")
    check(time.monotonic() - t0 < 2, "slow clients delay the others")
    for c in slow:
        c.settimeout(15)
        try:
            c.recv(100)  # the hub closes (or answers 4xx) after its read timeout
        except OSError:
            pass
        c.close()
    check(time.monotonic() - t0 < 14, "slow clients are kept too long")
    # Many connections at once, each a whole request.
    results = []

    def call():
        try:
            results.append(raw(hub, envelope("HelloWorld").encode(), timeout=30)[0])
        except OSError as e:
            results.append(str(e))
    threads = [threading.Thread(target=call) for _ in range(200)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(results.count(200) == 200, f"many connections: {[r for r in results if r != 200][:5]}")
    hub.alive()
    after = hub.accounts()
    after.pop(evil)
    check(after == before, f"tables changed: {before} -> {after}")
    check(s.GetNatID(UserID=1) == "1@1", "the NAT ID table changed")


def main():
    hub_path = sys.argv[1]
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        ads = os.path.join(work, "ads.txt")
        with open(ads, "w", encoding="utf-8") as f:
            f.write(ADS)
        # Each test on a hub of its own, with these options.
        for test, options in ((every_operation, {"ads": ads}), (failure_codes, {}), (administration, {}),
                              (expired_ids, {"traversal": True}), (hostile, {})):
            t0 = time.monotonic()
            hub = None
            try:
                hub = Hub(hub_path, work, **options)
                test(hub)
                hub.alive()
                print(f"PASS {test.__name__} ({time.monotonic() - t0:.1f} s)")
            except Exception as e:  # noqa: BLE001 - every failure is reported and counted
                failed += 1
                print(f"FAIL {test.__name__}: {type(e).__name__}: {e}")
            finally:
                if hub:
                    hub.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
