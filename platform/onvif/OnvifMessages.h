// The few ONVIF and WS-Discovery messages that find a network camera and its streams: the
// probe and its matches, and the device and media services' calls (SOAP 1.2). Building and
// reading only, no I/O, so that the readers can be fed any bytes. Everything read comes from
// anyone on the LAN: answers, texts and lists are bounded, and XML entities are never
// expanded.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::onvif {

inline constexpr size_t kMaxAnswerBytes = 512 * 1024;  // one SOAP answer or datagram
inline constexpr qsizetype kMaxTextChars = 128;        // a name, model, token
inline constexpr qsizetype kMaxUriChars = 1024;
inline constexpr size_t kMaxProfiles = 32;
inline constexpr size_t kMaxMatchAddresses = 8;  // device addresses of one probe match

inline constexpr const char* kDiscoveryGroup = "239.255.255.250";
inline constexpr quint16 kDiscoveryPort = 3702;

class OnvifError : public std::runtime_error {
 public:
  enum class Kind {
    Unreachable,    // no answer: connection, time limit
    NotAuthorized,  // the camera refused the user or password
    Fault,          // the camera answered with another SOAP fault
    BadAnswer,      // an answer that is not what the call asks for (or too long)
  };
  OnvifError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// --- WS-Discovery ---

struct ProbeMatch {
  QString endpoint;              // the device's stable name (urn:uuid:...); may be empty
  std::vector<QString> xaddrs;   // its device service addresses
  QString maker, model;          // from its scopes ("name/", "hardware/"); may be empty
};

QString NewMessageId();  // "urn:uuid:..."
// A probe for network video transmitters.
std::string BuildProbe(const QString& messageId);
// The matches in one datagram that answer the probe `messageId`; nothing for anything else
// (other messages, other probes, bytes that are not XML).
std::vector<ProbeMatch> ParseProbeMatches(std::string_view datagram, const QString& messageId);

// --- device and media services ---

// The UsernameToken of one request. `created` is the camera's time, not ours.
struct Security {
  QString user;
  QString password;
  QByteArray nonce;  // random bytes, new for every request
  QDateTime created;
};
// Base64(SHA-1(nonce + created + password)), as WS-Security's password digest.
QString PasswordDigest(const QByteArray& nonce, const QString& created, const QString& password);
// The UTC time as the token carries it ("2024-05-01T08:00:00Z").
QString TokenTime(const QDateTime& t);

enum class Call { GetSystemDateAndTime, GetDeviceInformation, GetCapabilities, GetProfiles, GetStreamUri };
// The value of the "action" parameter of the request's content type.
std::string ActionOf(Call call);
// A request; `security` null sends none. `profileToken` is GetStreamUri's argument.
std::string BuildRequest(Call call, const Security* security, const QString& profileToken = {});

// Each reader throws OnvifError: NotAuthorized or Fault for a SOAP fault, BadAnswer for
// anything that is not the answer asked for.
QDateTime ParseSystemDateAndTime(std::string_view xml);  // UTC

struct DeviceInfo {
  QString maker, model, firmware, serial;
};
DeviceInfo ParseDeviceInformation(std::string_view xml);

// The media service's address; empty when the camera names none.
QString ParseMediaAddress(std::string_view xml);

struct Profile {
  QString token, name;
  QString encoding;  // "H264", "H265", "JPEG", ...
  int width = 0, height = 0;
  double fps = 0;
};
// Profiles with a video encoder, in the camera's order (at most kMaxProfiles).
std::vector<Profile> ParseProfiles(std::string_view xml);

QString ParseStreamUri(std::string_view xml);

}  // namespace vigil::onvif
