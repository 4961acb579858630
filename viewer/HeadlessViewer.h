// The viewer's client logic without widgets: reach a station over a NAT channel (through
// vigil-hub) or directly over TCP, log in, and hand every frame to a sink. The headless mode
// records frames and timing; the GUI viewer shows them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vigil::viewer {

struct TViewerOptions {
  QString natId;      // NAT: the station channel's ID ("%x@%x")
  QString hub;        // NAT: traversal server host
  QString tcpHost;    // TCP: station host
  quint16 tcpPort = 9000;
  QString user;
  QString password;
  std::vector<int> cameras;  // 1..9
  double seconds = 10;       // how long frames are collected after the login reply
  bool untilStopped = false; // collect until Stop() instead (the window's mode)
  bool allowRelay = true;
  int hubTimeoutMs = 10'000;  // NAT: how long the hub may take to answer the login
  int answerTimeoutMs = 15'000;  // how long the station may take to answer LOGIN
};

// One received frame: its camera, the JPEG bytes, the arrival time and, when the frame
// carried it, the capture time (both microseconds since the Unix epoch; capture -1 if not).
struct TFrameEvent {
  int camera = 0;
  QByteArray jpeg;
  int64_t arrivalUs = 0;
  int64_t captureUs = -1;
};

// HubUnreachable: the traversal server did not take the login; Unreachable: the station
// (or, over TCP, its address) was not reached.
enum class TOutcome { LoggedIn, Refused, HubUnreachable, Unreachable, Failed };

class TViewerClient : public QObject {
  Q_OBJECT
 public:
  ~TViewerClient() override = default;
  // Starts connecting; `finished` is emitted once with the outcome after the collection
  // time (or at once on a failure).
  virtual void Start() = 0;
  // Says QUIT and ends the session; `finished` follows with the outcome so far.
  virtual void Stop() = 0;
  // Asks a logged-in session for other cameras: QUIT, then LOGIN with the new list (a second
  // LOGIN alone would leave the first viewer record at the station).
  virtual void ChangeCameras(const std::vector<int>& cameras) = 0;

  std::function<void(const QString& line)> say;  // progress for the user
  std::function<void(const TFrameEvent&)> onFrame;
  QString reply;  // the station's answer to LOGIN
  // Why the link failed or ended, in the words of zellnet's status or of the socket (for the
  // window's messages); empty when nothing went wrong.
  QString linkStatus;

 signals:
  // The station answered LOGIN (also again after ChangeCameras).
  void replied(const QString& reply);
  void finished(vigil::viewer::TOutcome outcome, const QString& message);
};

std::unique_ptr<TViewerClient> MakeNatClient(const TViewerOptions& options);
std::unique_ptr<TViewerClient> MakeTcpClient(const TViewerOptions& options);

// "1,3" -> {1, 3}; empty on any number outside 1..9.
std::vector<int> ParseCameraList(const QString& text);
// "[1][3]"
std::string CameraRequest(const std::vector<int>& cameras);

}  // namespace vigil::viewer
