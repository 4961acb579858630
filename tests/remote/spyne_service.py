"""An independent account service for the station's tests, written with spyne: SOAP 1.1
document-literal (wrapped) in the namespace http://tempuri.org/, service ClientService,
port ClientServiceSoap, on a free loopback port. Also serves the public-address page at /ip.

  --accounts FILE  JSON {"name": {"password": "...", "id": 7, "mode": "1"}}
  --log FILE       one JSON line per call: {"op": ..., "args": {...}}
  --control FILE   JSON read at every call: {"delay_s": 0, "login_answer": ["0", "5"],
                   "fault": false, "ads": ["text|http://..."], "ip": "203.0.113.9"}
Prints "PORT <n>" once it listens.
"""
import argparse
import json
import logging
import os
import sys
import threading
import time
from socketserver import ThreadingMixIn
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

from spyne import Application, Array, Integer32, ServiceBase, Unicode, rpc
from spyne.error import Fault
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

NS = "http://tempuri.org/"
ArrayOfString = Array(Unicode, type_name="ArrayOfString")
ARGS = None
LOCK = threading.Lock()
NAT_IDS = {}  # user id -> set of IDs


def control():
    try:
        with open(ARGS.control, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError, TypeError):
        return {}


def record(op, **args):
    c = control()
    with LOCK, open(ARGS.log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"op": op, "args": args}, ensure_ascii=False) + "\n")
    if c.get("delay_s"):
        time.sleep(float(c["delay_s"]))
    if c.get("fault"):
        raise Fault(faultcode="Server", faultstring="service fault on purpose")
    return c


def accounts():
    with open(ARGS.accounts, encoding="utf-8") as f:
        return json.load(f)


class ClientService(ServiceBase):
    @rpc(_returns=Unicode)
    def HelloWorld(ctx):
        return "Hello World"

    @rpc(Unicode, Unicode, Unicode, _returns=ArrayOfString)
    def ClientLogin(ctx, UserName, PassWord, ClientType):
        c = record("ClientLogin", UserName=UserName, PassWord=PassWord, ClientType=ClientType)
        if c.get("login_answer") is not None:
            return c["login_answer"]
        a = accounts().get(UserName)
        if a is None:
            return ["0", "1", "0", "0", "0", "0"]
        if a["password"] != PassWord:
            return ["0", "2", "0", "0", "0", "0"]
        return ["1", str(a["id"]), a.get("mode", "1"), "1", "1", "60"]

    @rpc(Integer32, Integer32)
    def ClientClosed(ctx, UserID, OnLineMinutes):
        record("ClientClosed", UserID=UserID, OnLineMinutes=OnLineMinutes)

    @rpc(Integer32, Integer32)
    def ClientContinue(ctx, UserID, Interval):
        record("ClientContinue", UserID=UserID, Interval=Interval)

    @rpc(Integer32, Unicode)
    def SMSwarning(ctx, UserID, SendMessage):
        record("SMSwarning", UserID=UserID, SendMessage=SendMessage)

    @rpc(_returns=ArrayOfString)
    def GetADs(ctx):
        c = record("GetADs")
        return c.get("ads", [])

    @rpc(Integer32, Unicode, _returns=Integer32)
    def AddNatID(ctx, UserID, Nat_ID):
        record("AddNatID", UserID=UserID, Nat_ID=Nat_ID)
        with LOCK:
            NAT_IDS.setdefault(UserID, set()).add(Nat_ID)
        return 1

    @rpc(Integer32)
    def ClearALLNatID(ctx, UserID):
        record("ClearALLNatID", UserID=UserID)
        with LOCK:
            NAT_IDS.pop(UserID, None)

    @rpc(Integer32, _returns=Unicode)
    def GetNatID(ctx, UserID):
        record("GetNatID", UserID=UserID)
        with LOCK:
            ids = sorted(NAT_IDS.get(UserID, ()))
        return ids[0] if ids else ""

    @rpc(Unicode, _returns=Integer32)
    def FreeNatID(ctx, Nat_ID):
        record("FreeNatID", Nat_ID=Nat_ID)
        return 1

    @rpc(Integer32)
    def ClientConnection(ctx, UserID):
        record("ClientConnection", UserID=UserID)


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


class ThreadingServer(ThreadingMixIn, WSGIServer):
    daemon_threads = True


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--accounts", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--control", required=True)
    p.add_argument("--host", default="127.0.0.1")
    ARGS = p.parse_args()
    logging.getLogger("spyne").setLevel(logging.CRITICAL)  # faults on purpose are no news
    app = Application([ClientService], tns=NS, name="ClientService",
                      in_protocol=Soap11(validator="lxml"), out_protocol=Soap11())
    soap = WsgiApplication(app)

    def dispatch(environ, start_response):
        if environ.get("PATH_INFO") == "/ip":
            ip = control().get("ip", "127.0.0.1")
            page = f"<html><body><center>Your address is [{ip}] today</center></body></html>".encode()
            start_response("200 OK", [("Content-Type", "text/html"), ("Content-Length", str(len(page)))])
            return [page]
        return soap(environ, start_response)

    server = make_server(ARGS.host, 0, dispatch, server_class=ThreadingServer, handler_class=QuietHandler)
    print(f"PORT {server.server_port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
