// The remote session protocol's texts and rules, shared by the TCP and NAT transports and by
// the viewer: commands, replies (GBK bytes), the login request, pacing and JPEG quality.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vigil::remote {

// Replies, as bytes on the wire (no terminator).
inline constexpr std::string_view kHelloReply = "HELLO_REPLY";
inline constexpr std::string_view kLoginOk = "LOGIN OK";
inline constexpr std::string_view kLoginOkNoVideo = "LOGIN OK NOVIDEO";
inline constexpr std::string_view kLoginError = "LOGIN ERROR";
// Ends in the full-width exclamation mark, GBK 0xA3 0xA1: 24 bytes.
inline constexpr std::string_view kUnknownCommand = "ERROR: Unknown Command\xA3\xA1";
// Separators of the login request, GBK "★" and "◆".
inline constexpr std::string_view kUserSeparator = "\xA1\xEF";
inline constexpr std::string_view kPasswordSeparator = "\xA1\xF4";

// Message types on a NAT channel: protocol text, and frames of cameras 1..9.
inline constexpr uint8_t kTextType = 100;
// The longest message the library's reliable stream can carry.
inline constexpr int kMaxNatMessage = 64996;

enum class TCommandKind { Hello, Login, Quit, Unknown };

// "HELLO " and "LOGIN " as prefixes (with the blank), "QUIT" as the whole text, letters in
// either case.
TCommandKind Classify(std::string_view text);

struct TLoginRequest {
  std::string user;      // GBK bytes
  std::string password;  // GBK bytes
  std::string cameras;   // trimmed of blanks and control characters
};

// Parses a text that Classify found to be a login; separators are searched as byte pairs
// from the start of the text (so a "★" byte pair that straddles two characters still counts,
// as the protocol always did).
TLoginRequest ParseLogin(std::string_view text);

// Builds a login request: "LOGIN " user "★" password "◆" cameras.
std::string BuildLogin(std::string_view user, std::string_view password, std::string_view cameras);

// Whether the camera list holds "[n]".
bool WantsCamera(std::string_view cameras, int n);

// The text of a NAT message: the first nLen bytes, ending earlier at a zero byte.
std::string_view NatText(const unsigned char* pBuf, int nLen);

// "Rate" 1..6 to target frames per second; 0 means every frame.
int RateTarget(int rate);
// "Quality" to JPEG quality.
int FrameQuality(int quality);
// The pacing divisor for a capture rate: fps / target rounded half to even; 0 for "every
// frame" (no target, or a capture rate below half the target).
int PacingDivisor(double fps, int rate);
// Whether the frame with this sequence number goes out.
bool PacedIn(int64_t sequence, double fps, int rate);

// Frames carry their capture time in a JPEG comment segment (COM, right after SOI) whose
// text is this tag and the microseconds since the Unix epoch.
inline constexpr std::string_view kCaptureStampTag = "VGLT";
// The capture time of a stamped JPEG, or -1.
int64_t ReadCaptureStamp(const uint8_t* data, size_t size);
int64_t WallClockUs();

}  // namespace vigil::remote
