/*
 * Runs the camera query over HTTP. A Session builds each SOAP request and posts it. When asked,
 * and when a user is set, it first signs the request with a password digest. It turns transport
 * and HTTP failures into OnvifError kinds and hands the body to the message parsers, which throw
 * SOAP faults themselves. QueryCamera makes the calls in a fixed order: first the camera's clock
 * offset, so that every later token carries the camera's time, then device information, the media
 * address, the profiles and their stream addresses.
 */
#include "platform/onvif/OnvifClient.h"

#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>

namespace vigil::onvif {
namespace {

class Session {
 public:
  Session(QString user, QString password, const HttpLimits& limits, TransferCancel* cancel)
      : user_(std::move(user)), password_(std::move(password)), limits_(limits), cancel_(cancel) {
    // Clamped so that an answer is never fetched that is longer than the parser's Body would
    // accept anyway.
    limits_.maxAnswerBytes = std::min(limits_.maxAnswerBytes, kMaxAnswerBytes);
  }

  // Must be called before the first secure Post; until then tokens carry our own clock (offset
  // zero).
  void SetClockOffset(qint64 ms) { offsetMs_ = ms; }

  // The answer's body; a fault is left to the reader, which throws it.
  std::string Post(const QString& url, Call call, bool secure, const QString& profileToken = {}) {
    // Security stays empty, so no UsernameToken is sent, when the call is not secure or no user is
    // set.
    Security security;
    if (secure && !user_.isEmpty()) {
      security.user = user_;
      security.password = password_;
      // Sixteen random bytes; the digest hashes these raw bytes, while the header carries them in
      // base64.
      quint32 nonce[4];
      QRandomGenerator::system()->fillRange(nonce);
      security.nonce = QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce);
      // Shifted by the camera's offset so the token's time matches the camera's clock and is not
      // refused as stale.
      security.created = QDateTime::currentDateTimeUtc().addMSecs(offsetMs_);
    }
    const QByteArray body =
        QByteArray::fromStdString(BuildRequest(call, security.user.isEmpty() ? nullptr : &security, profileToken));
    const std::vector<QByteArray> headers = {
        "Content-Type: application/soap+xml; charset=utf-8; action=\"" + QByteArray::fromStdString(ActionOf(call)) +
        "\""};
    HttpAnswer answer;
    try {
      answer = HttpRequest(url, headers, &body, limits_, cancel_);
    } catch (const HttpAnswerTooLong& e) {
      throw OnvifError(OnvifError::Kind::BadAnswer, e.what());
    } catch (const HttpError& e) {
      throw OnvifError(OnvifError::Kind::Unreachable, e.what());
    }
    // Some cameras refuse a token with HTTP's own status before any SOAP.
    if (answer.status == 401 || answer.status == 403)
      throw OnvifError(OnvifError::Kind::NotAuthorized, "HTTP status " + std::to_string(answer.status));
    // Statuses 400 and 500 pass through because SOAP faults arrive with them; the parser turns the
    // body into a Fault or NotAuthorized error.
    if (answer.status != 200 && answer.status != 400 && answer.status != 500)
      throw OnvifError(OnvifError::Kind::BadAnswer, "HTTP status " + std::to_string(answer.status));
    return answer.body.toStdString();
  }

 private:
  QString user_, password_;
  HttpLimits limits_;
  // May be null, the default that QueryCamera passes on.
  TransferCancel* cancel_;
  qint64 offsetMs_ = 0;
};

// `address` with the scheme, host and port of `device` when its host differs.
QString OnDeviceHost(const QString& address, const QString& device) {
  QUrl url(address), base(device);
  // Hosts compare case-insensitively; QUrl gives -1 for a missing port, so two addresses without a
  // port count as the same port.
  if (url.host().compare(base.host(), Qt::CaseInsensitive) == 0 && url.port() == base.port()) return address;
  // Only scheme, host and port are replaced. For example, a media address on host A port 80 with
  // the device on host B port 8080 becomes host B port 8080 with A's path and query.
  url.setScheme(base.scheme());
  url.setHost(base.host());
  url.setPort(base.port());
  return url.toString();
}

}  // namespace

// Index 0 is the main stream and never a candidate. With areas 2073600, 230400 and 921600, the
// result is 1. A tie with the current best keeps the earlier index.
int SmallestOtherProfile(const std::vector<Profile>& profiles) {
  if (profiles.size() < 2) return -1;
  // The product is taken in qint64 so that width times height cannot overflow int.
  const auto area = [](const Profile& p) { return static_cast<qint64>(p.width) * p.height; };
  int best = -1;
  for (size_t i = 1; i < profiles.size(); ++i)
    if (area(profiles[i]) < area(profiles[0]) && (best < 0 || area(profiles[i]) < area(profiles[static_cast<size_t>(best)])))
      best = static_cast<int>(i);
  return best;
}

CameraStreams QueryCamera(const QString& deviceAddress, const QString& user, const QString& password,
                          const HttpLimits& limits, TransferCancel* cancel) {
  Session session(user, password, limits, cancel);
  CameraStreams out;
  try {
    // The clock is asked for without a token: the digest cannot be right before the camera's time
    // is known.
    const QDateTime camera = ParseSystemDateAndTime(session.Post(deviceAddress, Call::GetSystemDateAndTime, false));
    out.clockOffsetMs = QDateTime::currentDateTimeUtc().msecsTo(camera);
    session.SetClockOffset(out.clockOffsetMs);
  } catch (const OnvifError& e) {
    // A camera that keeps its clock to itself may still take our time.
    if (e.kind() != OnvifError::Kind::Fault) throw;
  }
  // The first secure call, so a wrong password surfaces here as NotAuthorized.
  out.device = ParseDeviceInformation(session.Post(deviceAddress, Call::GetDeviceInformation, true));
  QString media = deviceAddress;
  try {
    const QString named = ParseMediaAddress(session.Post(deviceAddress, Call::GetCapabilities, true));
    if (!named.isEmpty()) media = OnDeviceHost(named, deviceAddress);
  } catch (const OnvifError& e) {
    // Without capabilities the device address usually serves the media calls too.
    if (e.kind() != OnvifError::Kind::Fault) throw;
  }
  // Profiles and stream addresses go to the media address, which is the device address unless
  // capabilities named one.
  const std::vector<Profile> profiles = ParseProfiles(session.Post(media, Call::GetProfiles, true));
  if (profiles.empty()) throw OnvifError(OnvifError::Kind::BadAnswer, "the camera has no video profile");
  out.main = profiles.front();
  out.mainUri = ParseStreamUri(session.Post(media, Call::GetStreamUri, true, out.main.token));
  // When no smaller profile exists, out.sub keeps its default with an empty token and subUri stays
  // empty.
  if (const int sub = SmallestOtherProfile(profiles); sub >= 0) {
    out.sub = profiles[static_cast<size_t>(sub)];
    out.subUri = ParseStreamUri(session.Post(media, Call::GetStreamUri, true, out.sub.token));
  }
  return out;
}

}  // namespace vigil::onvif
