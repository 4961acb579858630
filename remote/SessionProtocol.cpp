/*
 * Parses and builds the text commands viewers send (HELLO, LOGIN, QUIT), tests camera lists, picks
 * which frames to send at a chosen rate, and reads a microsecond capture stamp from a JPEG comment
 * segment. All functions are free and keep no state; the login text is user, password and cameras
 * split by two separators.
 */
#include "remote/SessionProtocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vigil::remote {
namespace {

// Only `text` is upper-cased, so `prefix` must be given in upper case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Spaces and control bytes; the unsigned cast keeps GBK bytes of 0x80 and above from counting.
bool IsTrimmed(unsigned char c) { return c <= ' '; }

// Takes the bytes before `separator` out of `rest` (and the separator); empty and nothing
// taken when the separator is missing.
std::string TakeField(std::string_view& rest, std::string_view separator) {
  const size_t p = rest.find(separator);
  if (p == std::string_view::npos) return {};
  std::string field(rest.substr(0, p));
  rest.remove_prefix(p + separator.size());
  return field;
}

}  // namespace

TCommandKind Classify(std::string_view text) {
  if (StartsWithNoCase(text, "HELLO ")) return TCommandKind::Hello;
  if (StartsWithNoCase(text, "LOGIN ")) return TCommandKind::Login;
  if (text.size() == 4 && StartsWithNoCase(text, "QUIT")) return TCommandKind::Quit;
  return TCommandKind::Unknown;
}

TLoginRequest ParseLogin(std::string_view text) {
  TLoginRequest request;
  // Skips "LOGIN "; a missing separator leaves that field empty and the rest untouched, so the
  // next field is sought in the same text.
  std::string_view rest = text.size() >= 6 ? text.substr(6) : std::string_view{};
  request.user = TakeField(rest, kUserSeparator);
  request.password = TakeField(rest, kPasswordSeparator);
  while (!rest.empty() && IsTrimmed(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  while (!rest.empty() && IsTrimmed(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  request.cameras = std::string(rest);
  return request;
}

std::string BuildLogin(std::string_view user, std::string_view password, std::string_view cameras) {
  std::string text = "LOGIN ";
  text.append(user).append(kUserSeparator).append(password).append(kPasswordSeparator).append(cameras);
  return text;
}

// Only cameras 1 to 9: for "[1][3]", n 3 finds "[3]" and is true, n 2 is false.
bool WantsCamera(std::string_view cameras, int n) {
  if (n < 1 || n > 9) return false;
  const char tag[3] = {'[', static_cast<char>('0' + n), ']'};
  return cameras.find(std::string_view(tag, 3)) != std::string_view::npos;
}

std::string_view NatText(const unsigned char* pBuf, int nLen) {
  if (!pBuf || nLen <= 0) return {};
  std::string_view text(reinterpret_cast<const char*>(pBuf), static_cast<size_t>(nLen));
  return text.substr(0, text.find('\0'));
}

int RateTarget(int rate) {
  switch (rate) {
    case 2: return 20;
    case 3: return 15;
    case 4: return 10;
    case 5: return 5;
    case 6: return 2;
    default: return 0;
  }
}

int FrameQuality(int quality) {
  switch (quality) {
    case 1: return 80;
    case 2: return 50;
    case 3: return 40;
    case 4: return 30;
    default: return 50;
  }
}

// At fps 25 and rate 4 the target is 10, and 2.5 rounds to 2, so every second frame goes; at fps 4
// and rate 2 the quotient 0.2 rounds to 0, so every frame goes. The cap keeps the cast within int.
int PacingDivisor(double fps, int rate) {
  const int target = RateTarget(rate);
  if (target == 0 || !(fps > 0) || !std::isfinite(fps)) return 0;
  // Round half to even, as the capture rate's division always did.
  return static_cast<int>(std::nearbyint(std::min(fps / target, 1e6)));
}

bool PacedIn(int64_t sequence, double fps, int rate) {
  const int c = PacingDivisor(fps, rate);
  return c == 0 || sequence % c == 0;
}

int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Expects the JPEG start marker followed at once by a comment segment whose big-endian length
// counts its own two bytes, so the segment ends at byte 4 + len. After the tag every byte must be
// a decimal digit; any mismatch or overflow gives -1, and no digits give 0.
int64_t ReadCaptureStamp(const uint8_t* data, size_t size) {
  if (size < 6 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF || data[3] != 0xFE) return -1;
  const size_t len = (size_t{data[4]} << 8) | data[5];
  const size_t tag = kCaptureStampTag.size();
  if (len < 2 + tag || 4 + len > size || std::memcmp(data + 6, kCaptureStampTag.data(), tag) != 0) return -1;
  int64_t us = 0;
  for (size_t i = 6 + tag; i < 4 + len; ++i) {
    if (data[i] < '0' || data[i] > '9' || us > (INT64_MAX - 9) / 10) return -1;
    us = us * 10 + (data[i] - '0');
  }
  return us;
}

}  // namespace vigil::remote
