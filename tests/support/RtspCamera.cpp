/*
 * Runs rtsp_camera.py under Python, passing one flag per stream plus the audio, scene and
 * group-of-pictures options, then reads a "READY <port>" line to learn where it serves. Commands
 * go to the script's standard input one line at a time, and each is answered with a line that
 * ReadLine waits for. SetMoving relies on this, and the destructor sends quit before closing input
 * and, if needed, killing the process.
 */
#include "RtspCamera.h"

#include <cstdlib>
#include <stdexcept>

#include "TempHome.h"

namespace vigil::test {

RtspCamera::RtspCamera(const Options& options) {
  QStringList args{QString::fromStdString(SourcePath("tests/support/rtsp_camera.py").string())};
  // Each stream becomes name=WxH@fps:codec; for example, a stream a at 640 by 480 and 25 fps with
  // codec c gives a=640x480@25:c.
  for (const Stream& s : options.streams)
    args << QStringLiteral("--stream")
         << QString::fromStdString(s.name + "=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                   "@" + std::to_string(s.fps) + ":" + s.codec);
  if (!options.audio.empty()) args << QStringLiteral("--audio") << QString::fromStdString(options.audio);
  args << QStringLiteral("--scene") << (options.moving ? QStringLiteral("moving") : QStringLiteral("still"));
  // A group-of-pictures size of zero or less is not passed at all.
  if (options.gop > 0) args << QStringLiteral("--gop") << QString::number(options.gop);
  const char* python = std::getenv("VIGIL_PYTHON");
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QString::fromUtf8(python ? python : "/usr/bin/python3"), args);
  if (!process_.waitForStarted(10'000)) throw std::runtime_error("cannot start rtsp_camera.py");
  const std::string ready = ReadLine();
  // The prefix check and the substring from offset 6 take the port number from "READY <port>";
  // stoi throws if no number follows.
  if (ready.rfind("READY ", 0) != 0) throw std::runtime_error("rtsp_camera.py said: " + ready);
  port_ = std::stoi(ready.substr(6));
}

RtspCamera::~RtspCamera() {
  process_.write("quit\n");
  process_.closeWriteChannel();
  if (!process_.waitForFinished(5'000)) {
    process_.kill();
    process_.waitForFinished(5'000);
  }
}

std::string RtspCamera::Url(const std::string& stream) const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + stream;
}

void RtspCamera::SetMoving(bool moving) {
  const std::string command = moving ? "move" : "still";
  process_.write((command + "\n").c_str());
  process_.waitForBytesWritten(5'000);
  // The script must answer with "OK" followed by the same command, for example "OK move"; any
  // other reply throws.
  if (ReadLine() != "OK " + command) throw std::runtime_error("rtsp_camera.py did not take " + command);
}

std::string RtspCamera::ReadLine() {
  // Blocks until a full line is available, up to 20 seconds per wait, then returns it with the
  // line ending trimmed.
  while (!process_.canReadLine()) {
    if (!process_.waitForReadyRead(20'000)) throw std::runtime_error("rtsp_camera.py went silent");
  }
  return process_.readLine().trimmed().toStdString();
}

}  // namespace vigil::test
