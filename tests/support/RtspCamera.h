// A network camera for tests: tests/support/rtsp_camera.py (GStreamer's RTSP server) on a
// free loopback port, showing a square that moves or rests on still colour bars.
#pragma once

#include <QProcess>
#include <string>
#include <vector>

namespace vigil::test {

class RtspCamera {
 public:
  struct Stream {
    std::string name;           // served at rtsp://127.0.0.1:<port>/<name>
    int width = 640, height = 360, fps = 25;
    std::string codec = "h264";  // h264, h265 or mjpeg
  };
  struct Options {
    std::vector<Stream> streams;
    std::string audio;  // "", "aac" or "pcmu"
    bool moving = true;
    int gop = 0;        // frames between keyframes; 0: two seconds
  };

  // Starts the server and waits until it listens; throws when it cannot.
  explicit RtspCamera(const Options& options);
  ~RtspCamera();
  RtspCamera(const RtspCamera&) = delete;
  RtspCamera& operator=(const RtspCamera&) = delete;

  std::string Url(const std::string& stream) const;
  int port() const { return port_; }
  // Returns once every stream shows the change.
  void SetMoving(bool moving);

 private:
  std::string ReadLine();
  QProcess process_;
  int port_ = 0;
};

}  // namespace vigil::test
