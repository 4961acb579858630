"""A network camera for the tests: GStreamer's RTSP server on a loopback port.

    rtsp_camera.py --stream main=1920x1080@25:h264 --stream sub=640x360@25:h264
                   [--audio aac|pcmu] [--scene moving|still] [--port N] [--gop FRAMES]

Each --stream NAME=WxH@FPS:CODEC (codec h264, h265 or mjpeg) is served at
rtsp://127.0.0.1:<port>/NAME. Every stream shows the same scene: a checkerboard square
(visible on every colour) on still colour bars; while the scene is "moving" the square
crosses the picture, while it is "still" nothing in the picture changes. Media are shared,
so every client of one stream gets the same encoder's packets (a recorder and an
`ffmpeg -c copy` capture can be compared).

Prints "READY <port>" on stdout once it listens. Reads commands on stdin, one a line:
  move      the square starts moving (in every stream)
  still     the square stops where it is
  quit      ends the server (so does the end of stdin)
Each command is answered with "OK <command>" once it took effect.
"""
import argparse
import re
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

SQUARE = 0.15  # side of the moving square, as a share of the picture's height
STEP = 0.01    # distance the square moves per tick, as a share of the picture's width
TICK_MS = 40


def parse_stream(text):
    m = re.fullmatch(r"([A-Za-z0-9_-]+)=(\d+)x(\d+)@(\d+):(h264|h265|mjpeg)", text)
    if not m:
        raise argparse.ArgumentTypeError(f"bad stream {text!r}: want NAME=WxH@FPS:h264|h265|mjpeg")
    name, w, h, fps, codec = m.groups()
    return {"name": name, "w": int(w), "h": int(h), "fps": int(fps), "codec": codec}


def encoder(codec, gop, fps):
    gop = gop or 2 * fps
    if codec == "h264":
        return (f"x264enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate=4000 "
                "! video/x-h264,profile=high ! rtph264pay name=pay0 pt=96 config-interval=1")
    if codec == "h265":
        return (f"x265enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate=4000 "
                "! rtph265pay name=pay0 pt=96 config-interval=1")
    return "jpegenc quality=80 ! rtpjpegpay name=pay0 pt=26"


AUDIO = {
    "aac": ("audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! audioresample "
            "! audio/x-raw,rate=16000,channels=1 ! avenc_aac ! rtpmp4apay name=pay1 pt=97"),
    "pcmu": ("audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! audioresample "
             "! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0"),
}


class Scene:
    """Where the square is, shared by every stream; moved on the main loop's timer."""

    def __init__(self, moving):
        self.moving = moving
        self.x = 0.1      # left edge, share of the width
        self.dx = STEP
        self.pads = []    # (compositor pad, width, height) of every running stream
        self.lock = threading.Lock()

    def add(self, pad, w, h):
        with self.lock:
            self.pads.append((pad, w, h))
            self.place(pad, w, h)

    def remove_dead(self):
        self.pads = [p for p in self.pads if p[0].get_parent() is not None]

    def place(self, pad, w, h):
        side = int(h * SQUARE)
        pad.set_property("xpos", int(self.x * (w - side)))
        pad.set_property("ypos", int((h - side) / 2))

    def tick(self):
        with self.lock:
            if self.moving:
                self.x += self.dx
                if self.x >= 1.0 or self.x <= 0.0:
                    self.dx = -self.dx
                    self.x = min(max(self.x, 0.0), 1.0)
                self.remove_dead()
                for pad, w, h in self.pads:
                    self.place(pad, w, h)
        return True


class CameraFactory(GstRtspServer.RTSPMediaFactory):
    def __init__(self, stream, scene, audio, gop):
        super().__init__()
        self.stream, self.scene = stream, scene
        s = stream
        side = int(s["h"] * SQUARE)
        video = (f"compositor name=mix background=black "
                 f"! video/x-raw,width={s['w']},height={s['h']},framerate={s['fps']}/1 "
                 f"! videoconvert ! video/x-raw,format=I420 ! {encoder(s['codec'], gop, s['fps'])} "
                 f"videotestsrc is-live=true pattern=smpte100 "
                 f"! video/x-raw,width={s['w']},height={s['h']},framerate={s['fps']}/1 ! mix.sink_0 "
                 f"videotestsrc is-live=true pattern=checkers-8 "
                 f"! video/x-raw,width={side},height={side},framerate={s['fps']}/1 ! mix.sink_1")
        self.launch = f"( {video} {AUDIO[audio] if audio else ''} )"
        self.set_shared(True)
        self.connect("media-configure", self.on_configure)

    def do_create_element(self, url):
        return Gst.parse_launch(self.launch)

    def on_configure(self, factory, media):
        mix = media.get_element().get_by_name("mix")
        pad = mix.get_static_pad("sink_1")
        self.scene.add(pad, self.stream["w"], self.stream["h"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stream", type=parse_stream, action="append", required=True)
    parser.add_argument("--audio", choices=sorted(AUDIO))
    parser.add_argument("--scene", choices=["moving", "still"], default="moving")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--gop", type=int, default=0, help="frames between keyframes (default 2 s)")
    args = parser.parse_args()

    Gst.init(None)
    scene = Scene(args.scene == "moving")
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()
    for s in args.stream:
        mounts.add_factory("/" + s["name"], CameraFactory(s, scene, args.audio, args.gop))
    loop = GLib.MainLoop()
    if server.attach(None) == 0:
        sys.exit(f"rtsp_camera: cannot listen on 127.0.0.1:{args.port}")
    GLib.timeout_add(TICK_MS, scene.tick)

    def command(line):
        line = line.strip()
        if not line:
            return False
        if line in ("move", "still"):
            with scene.lock:
                scene.moving = line == "move"
        elif line == "quit":
            loop.quit()
            return False
        else:
            print(f"ERR {line}", flush=True)
            return False
        print(f"OK {line}", flush=True)
        return False

    def read_stdin():
        for line in sys.stdin:
            GLib.idle_add(command, line)
        GLib.idle_add(command, "quit")

    threading.Thread(target=read_stdin, daemon=True).start()
    print(f"READY {server.get_bound_port()}", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
