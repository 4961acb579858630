"""An ONVIF camera for the tests: answers the WS-Discovery probe and the device and media
services' calls a client needs to find a camera's streams, written from the protocol's texts
alone (Python's standard library, nothing shared with the station's code).

    onvif_camera.py --main URL [--sub URL] [--user admin --password PW]
                    [--bind 127.0.0.1] [--discovery unicast|multicast|off]
                    [--clock-offset SECONDS] [--maker M --model M] [--hostile MODE]

HTTP on --bind (a free port), path /onvif/device_service, media at /onvif/media_service.
Discovery: "unicast" listens for probes on a free UDP port of --bind; "multicast" joins
239.255.255.250:3702 on the interface holding --bind. Every probe is answered twice (a
client must list the camera once). Prints "READY http=<port> discovery=<port>" once it
listens, then one line per request it served ("CALL <operation> <ok|denied>"), so a test
can tell which calls came. Ends at the end of stdin.

Calls other than GetSystemDateAndTime and GetCapabilities need a WS-Security UsernameToken
with a password digest whose Created lies within 5 s of the camera's clock (which runs
--clock-offset seconds off the machine's) and whose nonce was not used before.

Profiles: 1920x1080 "main" (the --main stream), 1280x720 "third" (--main again) and
640x360 "sub" (the --sub stream), in that order, so that a client picks the smallest
profile by its size and not by its place.

--hostile makes the camera misbehave:
  oversized     every HTTP answer is 64 MiB of XML-looking text
  malformed     every HTTP answer is cut in the middle of an element
  entities      every HTTP answer declares nested entities (a "billion laughs")
  garbage       every HTTP answer is bytes that are not XML
  foreign       the probe answer names a device address on another host (192.0.2.1)
  stale         the probe answer relates to another probe's message ID
"""
import argparse
import base64
import datetime
import hashlib
import http.server
import re
import socket
import struct
import sys
import threading
import uuid

GROUP = "239.255.255.250"
PORT = 3702
NS = {
    "s": "http://www.w3.org/2003/05/soap-envelope",
    "a": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
    "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
    "wsse": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
    "wsu": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
}
PROFILES = [("Profile_1", "main", 1920, 1080), ("Profile_2", "third", 1280, 720), ("Profile_3", "sub", 640, 360)]
LOCK = threading.Lock()


def say(line):
    with LOCK:
        print(line, flush=True)


def envelope(body, header=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
            'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
            'xmlns:dn="http://www.onvif.org/ver10/network/wsdl" '
            'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
            'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
            'xmlns:tt="http://www.onvif.org/ver10/schema" '
            'xmlns:ter="http://www.onvif.org/ver10/error">'
            f'<s:Header>{header}</s:Header><s:Body>{body}</s:Body></s:Envelope>')


def fault(subcode, text):
    return envelope('<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode>'
                    f'<s:Value>{subcode}</s:Value></s:Subcode></s:Code>'
                    f'<s:Reason><s:Text xml:lang="en">{text}</s:Text></s:Reason></s:Fault>')


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


class Camera:
    def __init__(self, args):
        self.args = args
        self.endpoint = "urn:uuid:" + str(uuid.uuid4())
        self.nonces = set()
        self.http_port = 0

    def now(self):
        return datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=self.args.clock_offset)

    def device_address(self):
        host = "192.0.2.1" if self.args.hostile == "foreign" else self.args.bind
        return f"http://{host}:{self.http_port}/onvif/device_service"

    # --- WS-Discovery ---
    def probe_match(self, probe):
        text = probe.decode("utf-8", "replace")
        if "Probe" not in text or "ProbeMatches" in text:
            return None
        m = re.search(r"<(?:\w+:)?MessageID[^>]*>([^<]+)</", text)
        if not m:
            return None
        relates = "uuid:" + str(uuid.uuid4()) if self.args.hostile == "stale" else m.group(1).strip()
        scopes = " ".join([
            "onvif://www.onvif.org/type/video_encoder",
            "onvif://www.onvif.org/name/" + self.args.maker.replace(" ", "%20"),
            "onvif://www.onvif.org/hardware/" + self.args.model.replace(" ", "%20"),
            "onvif://www.onvif.org/location/country/china",
        ])
        header = ("<a:MessageID>uuid:" + str(uuid.uuid4()) + "</a:MessageID>"
                  f"<a:RelatesTo>{xml_escape(relates)}</a:RelatesTo>"
                  "<a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>"
                  "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>")
        body = ("<d:ProbeMatches><d:ProbeMatch>"
                f"<a:EndpointReference><a:Address>{self.endpoint}</a:Address></a:EndpointReference>"
                "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"
                f"<d:Scopes>{xml_escape(scopes)}</d:Scopes>"
                f"<d:XAddrs>{self.device_address()}</d:XAddrs>"
                "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>")
        return envelope(body, header).encode()

    def serve_discovery(self, sock):
        while True:
            data, sender = sock.recvfrom(65535)
            answer = self.probe_match(data)
            if answer is None:
                continue
            say(f"PROBE from {sender[0]}")
            for _ in range(2):
                sock.sendto(answer, sender)

    # --- the services ---
    def authorised(self, request):
        if not self.args.user:
            return True
        token = re.search(r"<(?:\w+:)?UsernameToken\b.*?</(?:\w+:)?UsernameToken>", request, re.S)
        if not token:
            return False
        t = token.group(0)

        def field(name):
            m = re.search(rf"<(?:\w+:)?{name}\b[^>]*>([^<]*)</", t)
            return m.group(1).strip() if m else None

        user, digest, nonce, created = field("Username"), field("Password"), field("Nonce"), field("Created")
        if None in (user, digest, nonce, created) or "PasswordDigest" not in t:
            return False
        m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?Z", created)
        try:
            raw_nonce = base64.b64decode(nonce, validate=True)
            when = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S").replace(
                tzinfo=datetime.timezone.utc) if m else None
        except ValueError:
            return False
        if when is None:
            return False
        if abs((when - self.now()).total_seconds()) > 5:
            return False
        expected = base64.b64encode(hashlib.sha1(raw_nonce + created.encode() + self.args.password.encode())
                                    .digest()).decode()
        with LOCK:
            if user != self.args.user or digest != expected or nonce in self.nonces:
                return False
            self.nonces.add(nonce)
        return True

    def answer(self, request):
        """(status, body) for one SOAP request."""
        m = re.search(r"<(?:\w+:)?Body[^>]*>\s*<(?:\w+:)?(\w+)", request)
        operation = m.group(1) if m else "?"
        pre_auth = operation in ("GetSystemDateAndTime", "GetCapabilities")
        if not pre_auth and not self.authorised(request):
            say(f"CALL {operation} denied")
            return 400, fault("ter:NotAuthorized", "Sender not Authorized")
        say(f"CALL {operation} ok")
        handler = getattr(self, "op_" + operation, None)
        if handler is None:
            return 400, fault("ter:ActionNotSupported", "Optional Action Not Implemented")
        try:
            return 200, envelope(handler(request))
        except LookupError as e:
            return 400, fault(str(e), "No such profile")

    def op_GetSystemDateAndTime(self, _):
        t = self.now()
        return ("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
                "<tt:TimeZone><tt:TZ>CST-8</tt:TZ></tt:TimeZone><tt:UTCDateTime>"
                f"<tt:Time><tt:Hour>{t.hour}</tt:Hour><tt:Minute>{t.minute}</tt:Minute>"
                f"<tt:Second>{t.second}</tt:Second></tt:Time>"
                f"<tt:Date><tt:Year>{t.year}</tt:Year><tt:Month>{t.month}</tt:Month><tt:Day>{t.day}</tt:Day>"
                "</tt:Date></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")

    def op_GetDeviceInformation(self, _):
        return ("<tds:GetDeviceInformationResponse>"
                f"<tds:Manufacturer>{xml_escape(self.args.maker)}</tds:Manufacturer>"
                f"<tds:Model>{xml_escape(self.args.model)}</tds:Model>"
                "<tds:FirmwareVersion>V5.4.1</tds:FirmwareVersion><tds:SerialNumber>SIM0001</tds:SerialNumber>"
                "<tds:HardwareId>1.0</tds:HardwareId></tds:GetDeviceInformationResponse>")

    def op_GetCapabilities(self, _):
        base = f"http://{self.args.bind}:{self.http_port}/onvif"
        return ("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                f"<tt:Device><tt:XAddr>{base}/device_service</tt:XAddr></tt:Device>"
                f"<tt:Media><tt:XAddr>{base}/media_service</tt:XAddr><tt:StreamingCapabilities>"
                "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP>"
                "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
                "</tds:Capabilities></tds:GetCapabilitiesResponse>")

    def op_GetProfiles(self, _):
        out = ["<trt:GetProfilesResponse>"]
        for token, name, w, h in PROFILES:
            out.append(
                f'<trt:Profiles token="{token}" fixed="true"><tt:Name>{name}</tt:Name>'
                '<tt:VideoSourceConfiguration token="VideoSource_1"><tt:Name>VS</tt:Name><tt:UseCount>3</tt:UseCount>'
                '<tt:SourceToken>VideoSource_1</tt:SourceToken><tt:Bounds x="0" y="0" width="1920" height="1080"/>'
                f'</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token="Encoder_{name}">'
                f'<tt:Name>{name}</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>'
                f'<tt:Resolution><tt:Width>{w}</tt:Width><tt:Height>{h}</tt:Height></tt:Resolution>'
                '<tt:Quality>4</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>'
                '<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit>'
                '</tt:RateControl></tt:VideoEncoderConfiguration></trt:Profiles>')
        out.append("</trt:GetProfilesResponse>")
        return "".join(out)

    def op_GetStreamUri(self, request):
        m = re.search(r"<(?:\w+:)?ProfileToken>([^<]+)</", request)
        token = m.group(1).strip() if m else ""
        uri = {"Profile_1": self.args.main, "Profile_2": self.args.main, "Profile_3": self.args.sub}.get(token)
        if not uri:
            raise LookupError("ter:InvalidArgVal")
        return ("<trt:GetStreamUriResponse><trt:MediaUri>"
                f"<tt:Uri>{xml_escape(uri)}</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
                "</trt:MediaUri></trt:GetStreamUriResponse>")


def hostile_body(mode):
    if mode == "oversized":
        return None  # streamed
    if mode == "malformed":
        return envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>")[:-40].encode()
    if mode == "entities":
        lol = ['<!ENTITY a0 "lollollollollollollollollollol">']
        for i in range(1, 10):
            lol.append(f'<!ENTITY a{i} "' + f"&a{i - 1};" * 10 + '">')
        return ('<?xml version="1.0"?><!DOCTYPE s:Envelope [' + "".join(lol) + ']>'
                '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>'
                '<tds:GetDeviceInformationResponse xmlns:tds="http://www.onvif.org/ver10/device/wsdl">'
                '<tds:Manufacturer>&a9;</tds:Manufacturer><tds:Model>&a9;</tds:Model>'
                '</tds:GetDeviceInformationResponse></s:Body></s:Envelope>').encode()
    return b"\x00\x01HTTP? no: \xff\xfe this is no XML at all \x89PNG"


def make_handler(camera):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = min(int(self.headers.get("Content-Length") or 0), 1 << 20)
            request = self.rfile.read(length).decode("utf-8", "replace")
            mode = camera.args.hostile
            if mode in ("oversized", "malformed", "entities", "garbage"):
                say(f"CALL hostile {mode}")
                self.send_response(200)
                self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
                if mode == "oversized":
                    chunk = b"<tt:Pad>" + b"x" * 65536 + b"</tt:Pad>"
                    self.send_header("Content-Length", str(len(chunk) * 1024))
                    self.end_headers()
                    try:
                        for _ in range(1024):
                            self.wfile.write(chunk)
                    except OSError:
                        pass  # the client gave up, as it should
                    return
                body = hostile_body(mode)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            status, body = camera.answer(request)
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--main", required=True)
    parser.add_argument("--sub", default="")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--discovery", choices=["unicast", "multicast", "off"], default="unicast")
    parser.add_argument("--clock-offset", type=float, default=0.0)
    parser.add_argument("--maker", default="Simcam")
    parser.add_argument("--model", default="SC-2000")
    parser.add_argument("--hostile", choices=["oversized", "malformed", "entities", "garbage", "foreign", "stale"])
    args = parser.parse_args()
    if not args.sub:
        args.sub = args.main

    camera = Camera(args)
    server = http.server.ThreadingHTTPServer((args.bind, 0), make_handler(camera))
    server.daemon_threads = True
    camera.http_port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()

    discovery_port = 0
    if args.discovery != "off":
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if args.discovery == "multicast":
            sock.bind(("", PORT))
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                            struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(args.bind)))
        else:
            sock.bind((args.bind, 0))
        discovery_port = sock.getsockname()[1]
        threading.Thread(target=camera.serve_discovery, args=(sock,), daemon=True).start()

    say(f"READY http={camera.http_port} discovery={discovery_port}")
    for _ in sys.stdin:
        pass


if __name__ == "__main__":
    main()
