/*
 * Writes the SOAP 1.2 envelopes for a WS-Discovery probe and the five device and media calls,
 * optionally carrying a WS-Security UsernameToken with a password digest. It also reads the
 * answers back into bounded, cleaned values. Every answer parser goes through Body, which limits
 * the size, refuses document types, checks for an envelope and throws any fault as OnvifError;
 * Response then takes the named response element. Text meant for the user passes through Clean,
 * and addresses pass through CleanUrl, which accepts only absolute URLs of the allowed schemes.
 */
#include "platform/onvif/OnvifMessages.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <pugixml.hpp>

#include "platform/XmlNodes.h"

#include <cstring>
#include <sstream>

namespace vigil::onvif {
namespace {

// These namespaces are declared on every envelope under fixed prefixes; the device and media
// namespaces also form the SOAP action in ActionOf.
constexpr const char* kEnvelopeNs = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kAddressingNs = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDiscoveryNs = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kDeviceNs = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kMediaNs = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* kSchemaNs = "http://www.onvif.org/ver10/schema";
constexpr const char* kSecurityNs = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kUtilityNs = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char* kBase64Type =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
// Further ProbeMatch elements in the same datagram are ignored.
constexpr size_t kMaxMatchesPerDatagram = 8;

// Every problem with an answer's shape is reported as BadAnswer, as distinct from a fault the
// camera sent on purpose.
[[noreturn]] void Bad(const std::string& what) { throw OnvifError(OnvifError::Kind::BadAnswer, what); }

using xml::Child;
using xml::LocalName;

// The element at the end of a path of local names below `from`.
pugi::xml_node Path(pugi::xml_node from, std::initializer_list<std::string_view> names) {
  // Once a step is missing the null node is returned; queries on a null pugixml node give empty
  // values, so callers can chain without checks.
  for (std::string_view name : names) {
    if (!from) break;
    from = Child(from, name);
  }
  return from;
}

// The first element anywhere below `from` with this local name (pugixml walks without
// recursion, so a deep document costs no stack).
pugi::xml_node Find(pugi::xml_node from, std::string_view local) {
  return from.find_node([local](pugi::xml_node n) {
    return n.type() == pugi::node_element && LocalName(n.name()) == local;
  });
}

// Text for the user: control characters dropped, blanks trimmed, at most `max` characters.
QString Clean(const char* utf8, qsizetype max = kMaxTextChars) {
  // Decoding is bounded to 4 * max + 64 bytes, enough for max four-byte UTF-8 characters plus
  // blanks and control characters to trim, so a huge text is never fully converted.
  QString s = QString::fromUtf8(utf8, static_cast<qsizetype>(std::min<size_t>(std::strlen(utf8), 4 * max + 64)));
  // Drops Cc characters such as newlines and tabs, so multi-line text comes out on one line.
  s.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
  return s.trimmed().left(max);
}
// A null node has an empty value, so a missing element yields an empty string rather than an
// error.
QString TextOf(pugi::xml_node n, qsizetype max = kMaxTextChars) { return Clean(n.child_value(), max); }

// An address from an answer: one absolute URL of the allowed schemes, or empty.
QString CleanUrl(const char* text, std::initializer_list<const char*> schemes) {
  // The trimmed text itself is returned, not QUrl's re-encoding of it.
  const QString s = QString::fromUtf8(text).trimmed();
  if (s.isEmpty() || s.size() > kMaxUriChars) return {};
  for (QChar c : s)
    if (c.category() == QChar::Other_Control || c.isSpace()) return {};
  const QUrl url(s, QUrl::StrictMode);
  // A host is required, so relative or host-less addresses come back empty.
  if (!url.isValid() || url.host().isEmpty()) return {};
  for (const char* scheme : schemes)
    if (url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0) return s;
  return {};
}

// On failure `out` is left untouched; a missing node reads as empty text and fails.
bool ParseInt(pugi::xml_node n, int lo, int hi, int& out) {
  bool ok = false;
  const int v = QString::fromUtf8(n.child_value()).trimmed().toInt(&ok);
  if (!ok || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The fault's codes and reason, or nothing when the body holds none.
void ThrowIfFault(pugi::xml_node body) {
  // Handles both the SOAP 1.2 Code/Subcode chain with Reason/Text and the SOAP 1.1 faultcode with
  // faultstring.
  const pugi::xml_node fault = Child(body, "Fault");
  if (!fault) return;
  QStringList codes;
  // The depth cap bounds the walk over a chain of nested Subcodes.
  int depth = 0;  // SOAP 1.2: Code/Value, Code/Subcode/Value, ...
  for (pugi::xml_node c = Child(fault, "Code"); c && depth < 8; c = Child(c, "Subcode"), ++depth)
    codes << TextOf(Child(c, "Value"));
  codes << TextOf(Child(fault, "faultcode"));  // a SOAP 1.1 fault
  QString reason = TextOf(Find(fault, "Text"));
  if (reason.isEmpty()) reason = TextOf(Child(fault, "faultstring"));
  // A fault counts as an authorization refusal by its reason text or by the local part of any
  // code.
  bool refused = reason.contains(QLatin1String("not authorized"), Qt::CaseInsensitive);
  codes.removeAll(QString());
  for (const QString& code : codes) {
    // Only the part after the last colon is compared, so any prefix the camera uses matches:
    // "x:NotAuthorized" gives "NotAuthorized".
    const QString local = code.section(QLatin1Char(':'), -1);
    refused = refused || local == QLatin1String("NotAuthorized") || local == QLatin1String("FailedAuthentication") ||
              local == QLatin1String("InvalidSecurityToken");
  }
  const std::string text = (codes.join(QLatin1Char(' ')) + QStringLiteral(": ") + reason).toStdString();
  throw OnvifError(refused ? OnvifError::Kind::NotAuthorized : OnvifError::Kind::Fault, text);
}

// The body of a SOAP envelope (faults thrown).
pugi::xml_node Body(pugi::xml_document& doc, std::string_view xml) {
  // The size is checked before parsing, so an oversized answer costs no parse.
  if (xml.size() > kMaxAnswerBytes) Bad("answer longer than " + std::to_string(kMaxAnswerBytes) + " bytes");
  // pugixml expands no declared entity; SOAP forbids a document type anyway, so one that
  // declares any (a "billion laughs", an external file) is refused outright.
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype);
  if (!parsed) Bad(std::string("answer is not XML: ") + parsed.description());
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_doctype) Bad("answer declares a document type");
  const pugi::xml_node envelope = doc.document_element();
  if (!envelope || LocalName(envelope.name()) != "Envelope") Bad("answer is not a SOAP envelope");
  const pugi::xml_node body = Child(envelope, "Body");
  if (!body) Bad("SOAP answer without a body");
  // Every answer is checked for a fault here, before any caller looks for its response element.
  ThrowIfFault(body);
  return body;
}

// The body's response element `name`.
pugi::xml_node Response(pugi::xml_document& doc, std::string_view xml, std::string_view name) {
  const pugi::xml_node r = Child(Body(doc, xml), name);
  if (!r) Bad("answer without " + std::string(name));
  return r;
}

std::string Serialise(const pugi::xml_document& doc) {
  std::ostringstream out;
  // Raw format adds no indentation or line breaks, so the request is sent as built.
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// Converts to UTF-8; pugixml escapes markup characters when saving.
void SetText(pugi::xml_node n, const QString& text) { n.text().set(text.toUtf8().constData()); }

// An envelope with the namespaces of every call; returns its body.
pugi::xml_node NewEnvelope(pugi::xml_document& doc, pugi::xml_node& header) {
  // The header comes back through `header` for the caller to fill, and the function returns the
  // body. The prefixes declared here must match those used in kCalls and in the element names.
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node env = doc.append_child("s:Envelope");
  env.append_attribute("xmlns:s") = kEnvelopeNs;
  env.append_attribute("xmlns:a") = kAddressingNs;
  env.append_attribute("xmlns:d") = kDiscoveryNs;
  env.append_attribute("xmlns:dn") = "http://www.onvif.org/ver10/network/wsdl";
  env.append_attribute("xmlns:tds") = kDeviceNs;
  env.append_attribute("xmlns:trt") = kMediaNs;
  env.append_attribute("xmlns:tt") = kSchemaNs;
  header = env.append_child("s:Header");
  return env.append_child("s:Body");
}

// The digest and the Created element use the same string, and the digest takes the raw nonce while
// the Nonce element carries its base64. mustUnderstand makes a camera that cannot process the
// header fault rather than ignore it.
void AddSecurity(pugi::xml_node header, const Security& s) {
  pugi::xml_node sec = header.append_child("wsse:Security");
  sec.append_attribute("s:mustUnderstand") = "1";
  sec.append_attribute("xmlns:wsse") = kSecurityNs;
  sec.append_attribute("xmlns:wsu") = kUtilityNs;
  pugi::xml_node token = sec.append_child("wsse:UsernameToken");
  SetText(token.append_child("wsse:Username"), s.user);
  const QString created = TokenTime(s.created);
  pugi::xml_node password = token.append_child("wsse:Password");
  password.append_attribute("Type") = kDigestType;
  SetText(password, PasswordDigest(s.nonce, created, s.password));
  pugi::xml_node nonce = token.append_child("wsse:Nonce");
  nonce.append_attribute("EncodingType") = kBase64Type;
  SetText(nonce, QString::fromLatin1(s.nonce.toBase64()));
  SetText(token.append_child("wsu:Created"), created);
}

// Maps each Call to its element name, its namespace for the action and the prefix declared for
// that namespace in NewEnvelope.
struct CallInfo {
  Call call;
  const char* name;
  const char* ns;
  const char* prefix;
};
constexpr CallInfo kCalls[] = {
    {Call::GetSystemDateAndTime, "GetSystemDateAndTime", kDeviceNs, "tds"},
    {Call::GetDeviceInformation, "GetDeviceInformation", kDeviceNs, "tds"},
    {Call::GetCapabilities, "GetCapabilities", kDeviceNs, "tds"},
    {Call::GetProfiles, "GetProfiles", kMediaNs, "trt"},
    {Call::GetStreamUri, "GetStreamUri", kMediaNs, "trt"},
};
const CallInfo& InfoOf(Call call) {
  for (const CallInfo& c : kCalls)
    if (c.call == call) return c;
  // An unlisted Call value falls back to the first entry.
  return kCalls[0];
}

}  // namespace

// The id is later matched against each answer's RelatesTo in ParseProbeMatches.
QString NewMessageId() { return QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Asks for devices of type NetworkVideoTransmitter, addressed to the discovery target, with an
// anonymous reply address.
std::string BuildProbe(const QString& messageId) {
  pugi::xml_document doc;
  pugi::xml_node header;
  pugi::xml_node body = NewEnvelope(doc, header);
  pugi::xml_node action = header.append_child("a:Action");
  action.append_attribute("s:mustUnderstand") = "1";
  action.text().set("http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
  SetText(header.append_child("a:MessageID"), messageId);
  header.append_child("a:ReplyTo").append_child("a:Address").text().set(
      "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous");
  pugi::xml_node to = header.append_child("a:To");
  to.append_attribute("s:mustUnderstand") = "1";
  to.text().set("urn:schemas-xmlsoap-org:ws:2005:04:discovery");
  body.append_child("d:Probe").append_child("d:Types").text().set("dn:NetworkVideoTransmitter");
  return Serialise(doc);
}

// A datagram that is not a valid envelope, or that is a fault, gives an empty list rather than an
// error, since any host may send one.
std::vector<ProbeMatch> ParseProbeMatches(std::string_view datagram, const QString& messageId) {
  std::vector<ProbeMatch> out;
  pugi::xml_document doc;
  pugi::xml_node body;
  try {
    body = Body(doc, datagram);
  } catch (const OnvifError&) {
    return out;
  }
  const pugi::xml_node envelope = body.parent();
  // Answers to any other probe are dropped, because their RelatesTo differs from our message id.
  if (TextOf(Path(envelope, {"Header", "RelatesTo"}), kMaxUriChars) != messageId.trimmed()) return out;
  for (pugi::xml_node m : Child(body, "ProbeMatches").children()) {
    if (m.type() != pugi::node_element || LocalName(m.name()) != "ProbeMatch") continue;
    // Checked before a match is built, so at most kMaxMatchesPerDatagram are kept.
    if (out.size() == kMaxMatchesPerDatagram) break;
    ProbeMatch match;
    match.endpoint = TextOf(Path(m, {"EndpointReference", "Address"}), kMaxUriChars);
    // The text is capped before splitting, and each address is validated on its own as http or
    // https. Addresses beyond kMaxMatchAddresses are dropped.
    const QString xaddrs = QString::fromUtf8(Child(m, "XAddrs").child_value()).left(kMaxUriChars * 4);
    for (const QString& a : xaddrs.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString url = CleanUrl(a.toUtf8().constData(), {"http", "https"});
      if (!url.isEmpty() && match.xaddrs.size() < kMaxMatchAddresses) match.xaddrs.push_back(url);
    }
    const QString scopes = QString::fromUtf8(Child(m, "Scopes").child_value()).left(8192);
    for (const QString& scope : scopes.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
      const auto take = [&scope](const char* prefix, QString& field) {
        const QLatin1String p(prefix);
        // The first matching scope wins. Its remainder is percent-decoded and cleaned, so
        // "name/Front%20Door" gives "Front Door".
        if (field.isEmpty() && scope.startsWith(p, Qt::CaseInsensitive))
          field = Clean(QUrl::fromPercentEncoding(scope.mid(p.size()).toUtf8()).toUtf8().constData());
      };
      take("onvif://www.onvif.org/name/", match.maker);
      take("onvif://www.onvif.org/hardware/", match.model);
    }
    // A match with no usable address is skipped.
    if (!match.xaddrs.empty()) out.push_back(std::move(match));
  }
  return out;
}

// Base64 of SHA-1 over the raw nonce bytes, then the created text, then the password, each as
// UTF-8.
QString PasswordDigest(const QByteArray& nonce, const QString& created, const QString& password) {
  QCryptographicHash sha1(QCryptographicHash::Sha1);
  sha1.addData(nonce);
  sha1.addData(created.toUtf8());
  sha1.addData(password.toUtf8());
  return QString::fromLatin1(sha1.result().toBase64());
}

// UTC time to whole seconds, ending in Z; it must be the exact string that was hashed.
QString TokenTime(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")); }

// The namespace and call name joined by a slash; Session puts it in the Content-Type action
// parameter.
std::string ActionOf(Call call) {
  const CallInfo& c = InfoOf(call);
  return std::string(c.ns) + "/" + c.name;
}

// With a null security no header token is written, which is how GetSystemDateAndTime is sent.
// GetCapabilities asks only for the Media category, and GetStreamUri asks for RTP unicast over
// RTSP for the given profile.
std::string BuildRequest(Call call, const Security* security, const QString& profileToken) {
  const CallInfo& c = InfoOf(call);
  pugi::xml_document doc;
  pugi::xml_node header;
  pugi::xml_node body = NewEnvelope(doc, header);
  if (security) AddSecurity(header, *security);
  pugi::xml_node op = body.append_child((std::string(c.prefix) + ":" + c.name).c_str());
  if (call == Call::GetCapabilities) op.append_child("tds:Category").text().set("Media");
  if (call == Call::GetStreamUri) {
    pugi::xml_node setup = op.append_child("trt:StreamSetup");
    setup.append_child("tt:Stream").text().set("RTP-Unicast");
    setup.append_child("tt:Transport").append_child("tt:Protocol").text().set("RTSP");
    SetText(op.append_child("trt:ProfileToken"), profileToken);
  }
  return Serialise(doc);
}

// Each field is range-checked: a missing or out-of-range one throws BadAnswer.
QDateTime ParseSystemDateAndTime(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_node utc =
      Path(Response(doc, xml, "GetSystemDateAndTimeResponse"), {"SystemDateAndTime", "UTCDateTime"});
  const pugi::xml_node date = Child(utc, "Date"), time = Child(utc, "Time");
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!ParseInt(Child(date, "Year"), 1970, 9999, y) || !ParseInt(Child(date, "Month"), 1, 12, mo) ||
      !ParseInt(Child(date, "Day"), 1, 31, d) || !ParseInt(Child(time, "Hour"), 0, 23, h) ||
      !ParseInt(Child(time, "Minute"), 0, 59, mi) || !ParseInt(Child(time, "Second"), 0, 60, s))
    Bad("answer without a UTC date and time");
  const QDate day(y, mo, d);
  // Catches days that pass the 1 to 31 check but do not exist, such as April 31.
  if (!day.isValid()) Bad("answer with an impossible date");
  // A leap second 60 is clamped to 59, since QTime cannot hold it.
  return QDateTime(day, QTime(h, mi, std::min(s, 59)), Qt::UTC);
}

DeviceInfo ParseDeviceInformation(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_node r = Response(doc, xml, "GetDeviceInformationResponse");
  // Missing fields become empty strings rather than an error.
  return {TextOf(Child(r, "Manufacturer")), TextOf(Child(r, "Model")), TextOf(Child(r, "FirmwareVersion")),
          TextOf(Child(r, "SerialNumber"))};
}

QString ParseMediaAddress(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_node r = Response(doc, xml, "GetCapabilitiesResponse");
  // Empty when the element is absent or is not an absolute http or https address; QueryCamera then
  // keeps the device address.
  return CleanUrl(Path(r, {"Capabilities", "Media", "XAddr"}).child_value(), {"http", "https"});
}

std::vector<Profile> ParseProfiles(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_node r = Response(doc, xml, "GetProfilesResponse");
  std::vector<Profile> out;
  size_t seen = 0;
  for (pugi::xml_node p : r.children()) {
    if (p.type() != pugi::node_element || LocalName(p.name()) != "Profiles") continue;
    // Skipped profiles count too, so at most kMaxProfiles elements are looked at.
    if (++seen > kMaxProfiles) break;
    const pugi::xml_node encoder = Child(p, "VideoEncoderConfiguration");
    Profile profile;
    profile.token = Clean(p.attribute("token").value());
    profile.name = TextOf(Child(p, "Name"));
    profile.encoding = TextOf(Child(encoder, "Encoding"), 16);
    const pugi::xml_node size = Child(encoder, "Resolution");
    // A profile without an encoder, a token or a size within 1 to 16384 is skipped silently. The
    // kept ones stay in the camera's order, so the first usable one becomes the main stream.
    if (!encoder || profile.token.isEmpty() || !ParseInt(Child(size, "Width"), 1, 16384, profile.width) ||
        !ParseInt(Child(size, "Height"), 1, 16384, profile.height))
      continue;
    int fps = 0;
    // fps is set only from a valid limit of 1 to 1000; otherwise it keeps Profile's default.
    if (ParseInt(Path(encoder, {"RateControl", "FrameRateLimit"}), 1, 1000, fps)) profile.fps = fps;
    out.push_back(std::move(profile));
  }
  return out;
}

QString ParseStreamUri(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_node r = Response(doc, xml, "GetStreamUriResponse");
  // Only rtsp and rtsps addresses are accepted; any other answer throws BadAnswer.
  const QString uri = CleanUrl(Path(r, {"MediaUri", "Uri"}).child_value(), {"rtsp", "rtsps"});
  if (uri.isEmpty()) Bad("answer without an RTSP address");
  return uri;
}

}  // namespace vigil::onvif
