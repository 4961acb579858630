/*
 * Encodes and decodes the protocol's datagrams. Each message starts with a four-byte header: a tag
 * or sequence byte, a command byte and a little-endian 16-bit length of what follows. Multi-byte
 * fields after the header are little-endian 32-bit words, written by AppendU32 or WriteU32 and
 * read by ReadU32. Build functions return new byte vectors, and parsers return nullopt when sizes
 * or length fields do not match. Spans inside parsed results view the caller's datagram and are
 * only valid while it is. StreamReassembler rebuilds whole records from a byte stream cut at
 * arbitrary points.
 */
#include "zellnet/src/Wire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace zellnet {

namespace {

void WriteHeader(std::span<uint8_t, kHeaderSize> out, uint8_t tag, uint8_t command, size_t length) {
  out[0] = tag;
  out[1] = command;
  // The length is kept to 16 bits, low byte first; for example, 300 (0x12c) is written as 0x2c,
  // 0x01.
  out[2] = static_cast<uint8_t>(length & 0xff);
  out[3] = static_cast<uint8_t>((length >> 8) & 0xff);
}

void PutHeader(Bytes& out, uint8_t tag, uint8_t command, size_t length) {
  // The vector grows first and the header is written into its last four bytes, so it goes after
  // anything already in `out`.
  out.resize(out.size() + kHeaderSize);
  WriteHeader(std::span(out).last<kHeaderSize>(), tag, command, length);
}

void Append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void AppendU32(Bytes& out, uint32_t value) {
  // Low byte first: 0x01020304 appends 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

ByteSpan AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The zero-terminated text starting at `offset`; nullopt when no terminator lies inside.
std::optional<std::string_view> TextAt(ByteSpan bytes, size_t offset) {
  // An offset at or past the end yields nullopt, the same as a text with no terminator.
  if (offset >= bytes.size()) return std::nullopt;
  auto begin = bytes.begin() + static_cast<ptrdiff_t>(offset);
  auto end = std::find(begin, bytes.end(), uint8_t{0});
  if (end == bytes.end()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(&*begin), static_cast<size_t>(end - begin));
}

bool IsCommand(ByteSpan datagram, uint8_t command) {
  // Only the command byte is checked; the tag and the length field are left to the caller.
  return datagram.size() >= kHeaderSize && datagram[1] == command;
}

uint16_t LengthField(ByteSpan datagram) {
  return static_cast<uint16_t>(datagram[2] | (datagram[3] << 8));
}

}  // namespace

uint32_t ReadU32(ByteSpan bytes, size_t offset) {
  // Reads without bounds checks; the caller must ensure offset + 4 <= bytes.size().
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void WriteU32(Bytes& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::optional<Header> ParseHeader(ByteSpan bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  return Header{bytes[0], bytes[1], LengthField(bytes)};
}

bool AcceptDatagram(ByteSpan datagram) {
  auto header = ParseHeader(datagram);
  // Rejects anything shorter than a header or longer than kMaxDatagram.
  if (!header || datagram.size() > kMaxDatagram) return false;
  // Plain datagrams may carry a length field that differs from their size; every other command
  // must match exactly. For example, length 8 needs a datagram of 12 bytes.
  return header->command == cmd::kDatagram || header->length + kHeaderSize == datagram.size();
}

Bytes BuildMessage(uint8_t tag, uint8_t command, ByteSpan payload) {
  Bytes out;
  out.reserve(kHeaderSize + payload.size());
  PutHeader(out, tag, command, payload.size());
  Append(out, payload);
  return out;
}

Bytes BuildMessage(uint8_t tag, uint8_t command, std::initializer_list<uint32_t> words) {
  Bytes out;
  // The length is four bytes per word; two words give length 8.
  PutHeader(out, tag, command, 4 * words.size());
  for (uint32_t w : words) AppendU32(out, w);
  return out;
}

std::string DottedFromValue(uint32_t value) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr addr{};
  std::memcpy(&addr.s_addr, &value, 4);  // the value's byte order is the address's on x86
  static_assert(std::endian::native == std::endian::little);
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

std::optional<uint32_t> ValueFromDotted(std::string_view dotted) {
  std::string copy(dotted);
  in_addr addr{};
  if (inet_pton(AF_INET, copy.c_str(), &addr) != 1) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, &addr.s_addr, 4);
  return value;
}

uint32_t ReadHex(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    // Only digits and lowercase hex letters count, and parsing stops at the first other character,
    // so "1aZ" gives 0x1a and empty text gives 0. Beyond eight digits the unsigned arithmetic
    // keeps only the last eight.
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// --- login socket ---------------------------------------------------------------------

Bytes LoginToken(std::string_view address, std::string_view serial) {
  Bytes token;
  token.reserve(address.size());
  // Byte i is (address[i] XOR serial[i mod 16]) + i + 3, modulo 256. For example, 'A' (0x41)
  // against '0' (0x30) at i = 0 gives 0x71 + 3 = 0x74. Serial must hold at least 16 characters
  // when the address is that long.
  for (size_t i = 0; i < address.size(); ++i) {
    auto c = static_cast<uint8_t>(address[i]);
    auto k = static_cast<uint8_t>(serial[i % 16]);
    token.push_back(static_cast<uint8_t>((c ^ k) + i + 3));
  }
  return token;
}

Bytes BuildLoginRequest(uint8_t seq, std::string_view address, std::string_view serial) {
  // The request text is the client version, a tab, the token and a terminating zero.
  Bytes text(kClientVersion.begin(), kClientVersion.end());
  text.push_back('\t');
  Bytes token = LoginToken(address, serial);
  // A zero token byte ends the text.
  token.erase(std::find(token.begin(), token.end(), uint8_t{0}), token.end());
  Append(text, token);
  text.push_back(0);
  return BuildMessage(seq, cmd::kLogin, text);
}

std::optional<LoginRequest> ParseLoginRequest(ByteSpan datagram) {
  if (!IsCommand(datagram, cmd::kLogin)) return std::nullopt;
  auto text = TextAt(datagram, kHeaderSize);
  if (!text) return std::nullopt;
  // The version runs up to the first tab; everything after it, further tabs included, is the
  // token.
  size_t tab = text->find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  LoginRequest request;
  request.seq = datagram[0];
  request.version = std::string(text->substr(0, tab));
  auto token = AsBytes(text->substr(tab + 1));
  request.token.assign(token.begin(), token.end());
  return request;
}

std::optional<LoginAnswer> ParseLoginAnswer(ByteSpan datagram) {
  if (!IsCommand(datagram, cmd::kLogin)) return std::nullopt;
  auto text = TextAt(datagram, kHeaderSize);
  if (!text) return std::nullopt;
  LoginAnswer answer;
  answer.seq = datagram[0];
  const char kind = text->empty() ? '\0' : text->front();
  // Kinds '1' and '3' end with 7 address hex digits, '2' and '4' with 8; the text is the kind
  // character, the port in hex, then the address digits.
  const size_t ipDigits = (kind == '1' || kind == '3') ? 7 : (kind == '2' || kind == '4') ? 8 : 0;
  // The text needs at least one port digit. A shorter one falls through to the refusal branch, so
  // "1abc" counts as refused.
  if (ipDigits != 0 && text->size() >= ipDigits + 2) {
    // The two ID words follow the text's terminating zero.
    const size_t idOffset = kHeaderSize + text->size() + 1;
    if (datagram.size() < idOffset + 8) return std::nullopt;
    answer.kind = AnswerKind::kAccepted;
    // Traced with text "11f90a000001": ipDigits is 7, the port is "1f90" (0x1f90) and the address
    // is "a000001".
    answer.publicPort = ReadHex(text->substr(1, text->size() - 1 - ipDigits));
    answer.publicIp = ReadHex(text->substr(text->size() - ipDigits));
    answer.id1 = ReadU32(datagram, idOffset);
    answer.id2 = ReadU32(datagram, idOffset + 4);
    // A zero in either ID rejects the whole answer rather than accepting it.
    if (answer.id1 == 0 || answer.id2 == 0) return std::nullopt;
  } else {
    // 'u' means the client is too old; any other text, empty text included, is a refusal.
    answer.kind = kind == 'u' ? AnswerKind::kTooOld : AnswerKind::kRefused;
  }
  return answer;
}

Bytes BuildLoginAcceptance(uint8_t seq, uint32_t publicIp, uint32_t publicPort, uint32_t id1,
                           uint32_t id2) {
  // Kind '1' carries 7 address digits, kind '2' 8.
  char text[32];
  // Addresses below 0x10000000 fit in seven hex digits and use kind '1'. The port is unpadded, so
  // the parser finds it by cutting the fixed number of address digits off the end.
  if (publicIp < 0x10000000u)
    std::snprintf(text, sizeof text, "1%x%07x", publicPort, publicIp);
  else
    std::snprintf(text, sizeof text, "2%x%08x", publicPort, publicIp);
  // strlen + 1 keeps the terminating zero in the payload, ahead of the ID words.
  Bytes payload(text, text + std::strlen(text) + 1);
  AppendU32(payload, id1);
  AppendU32(payload, id2);
  return BuildMessage(seq, cmd::kLogin, payload);
}

Bytes BuildLoginRefusal(uint8_t seq, std::string_view text) {
  Bytes payload(text.begin(), text.end());
  payload.push_back(0);
  return BuildMessage(seq, cmd::kLogin, payload);
}

Bytes BuildKeepAlive(IdPair ids) { return BuildMessage(kAliveTag, cmd::kAlive, {ids.id1, ids.id2}); }
Bytes BuildProbeReply(IdPair ids) {
  return BuildMessage(kProbeReplyTag, cmd::kAlive, {ids.id1, ids.id2});
}
Bytes BuildLogout(IdPair ids) { return BuildMessage(kAliveTag, cmd::kLogout, {ids.id1, ids.id2}); }
Bytes BuildServerProbe(uint32_t id2) { return BuildMessage(kAliveTag, cmd::kAlive, {id2}); }
Bytes BuildKeepAliveAnswer(uint8_t keepAliveTag) {
  // The answer's tag is the keep-alive's tag plus one, wrapping 255 to 0.
  return BuildMessage(static_cast<uint8_t>(keepAliveTag + 1), cmd::kAlive, ByteSpan{});
}

std::optional<IdPair> ParseIdPair(ByteSpan datagram) {
  // Exactly two words: both the size and the length field must be 8.
  if (datagram.size() != kHeaderSize + 8 || LengthField(datagram) != 8) return std::nullopt;
  return IdPair{ReadU32(datagram, 4), ReadU32(datagram, 8)};
}

Bytes BuildSetup(const SetupMessage& m) {
  Bytes text(m.name.begin(), m.name.end());
  text.push_back(0);
  if (!m.localAddress.empty()) {
    Append(text, AsBytes(m.localAddress));
    text.push_back(0);
  }
  Bytes out;
  // The length counts 27 fixed bytes, not 25: two padding bytes follow the text.
  PutHeader(out, m.seq, m.command, 27 + text.size());
  // Six words in this order fill bytes 4 to 27, and the status byte goes at 28.
  for (uint32_t w : {m.requester.id1, m.requester.id2, m.target.id1, m.target.id2, m.ip, m.port})
    AppendU32(out, w);
  out.push_back(m.status);
  Append(out, text);
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::optional<SetupMessage> ParseSetup(ByteSpan d) {
  // Fields are read up to byte 28, so kSetupFixedSize bounds these reads.
  if (d.size() < kSetupFixedSize) return std::nullopt;
  SetupMessage m;
  m.seq = d[0];
  m.command = d[1];
  m.requester = {ReadU32(d, 4), ReadU32(d, 8)};
  m.target = {ReadU32(d, 12), ReadU32(d, 16)};
  m.ip = ReadU32(d, 20);
  m.port = ReadU32(d, 24);
  m.status = d[28];
  // Texts run to their terminators, or to the end of an unterminated datagram.
  auto rest = d.subspan(kSetupFixedSize);
  // Each call takes the text up to the next zero and moves `rest` past it. Once `rest` is empty it
  // returns an empty string, so a missing local address comes out empty.
  auto nextText = [&rest]() {
    auto end = std::find(rest.begin(), rest.end(), uint8_t{0});
    std::string text(reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(end - rest.begin()));
    // The min stops the skip at the end when the last text has no terminator.
    rest = rest.subspan(std::min(rest.size(), text.size() + 1));
    return text;
  };
  m.name = nextText();
  m.localAddress = nextText();
  return m;
}

// --- link packets ---------------------------------------------------------------------

void WriteSegmentHeader(std::span<uint8_t, kSegmentHeaderSize> out, uint16_t seq, size_t payloadSize) {
  // The sequence is split: the low byte goes in the tag and the high byte becomes the first byte
  // after the header, so the length counts the payload plus one. For example, seq 0x1234 with 100
  // payload bytes gives tag 0x34, byte 4 0x12, length 101 and 105 bytes in all.
  WriteHeader(out.first<kHeaderSize>(), static_cast<uint8_t>(seq & 0xff), cmd::kSegment, payloadSize + 1);
  out[4] = static_cast<uint8_t>(seq >> 8);
}

Bytes BuildSegment(uint16_t seq, ByteSpan payload) {
  Bytes out(kSegmentHeaderSize + payload.size());
  WriteSegmentHeader(std::span(out).first<kSegmentHeaderSize>(), seq, payload.size());
  std::copy(payload.begin(), payload.end(), out.begin() + kSegmentHeaderSize);
  return out;
}

std::optional<Segment> ParseSegment(ByteSpan d) {
  if (!IsCommand(d, cmd::kSegment) || d.size() < 5 || LengthField(d) + kHeaderSize != d.size())
    return std::nullopt;
  // A segment whose payload is longer than kMaxSegmentPayload is refused, even when its length
  // field is consistent.
  if (d.size() - 5 > kMaxSegmentPayload) return std::nullopt;
  return Segment{static_cast<uint16_t>(d[4] << 8 | d[0]), d.subspan(5)};
}

Bytes BuildLinkKeepAlive(bool answer) {
  // Tag 1 marks an answer to a keep-alive; tag 0 marks the keep-alive itself.
  return BuildMessage(answer ? 1 : 0, cmd::kAlive, ByteSpan{});
}

Bytes BuildAck(uint16_t seq) {
  // The same split as a segment: the low byte in the tag and the high byte as the only payload
  // byte, 5 bytes in all.
  const uint8_t high[] = {static_cast<uint8_t>(seq >> 8)};
  return BuildMessage(static_cast<uint8_t>(seq & 0xff), cmd::kAck, high);
}

std::optional<uint16_t> ParseAck(ByteSpan d) {
  if (!IsCommand(d, cmd::kAck) || d.size() != 5 || LengthField(d) != 1) return std::nullopt;
  return static_cast<uint16_t>(d[4] << 8 | d[0]);
}

Bytes BuildProbe(uint32_t port, uint32_t receiverId1) {
  return BuildMessage(kProbeTag, cmd::kProbe, {port, receiverId1});
}

Bytes BuildProbeAnswer(uint8_t nextSeqLow, uint32_t port, uint32_t proberId1) {
  return BuildMessage(nextSeqLow, cmd::kProbeAnswer, {port, proberId1});
}

std::optional<Probe> ParseProbe(ByteSpan d) {
  // Probes and probe answers share one layout. The tag byte is kProbeTag for a probe and the low
  // byte of the next sequence number for an answer.
  if (d.size() != 12 || LengthField(d) != 8 || (d[1] != cmd::kProbe && d[1] != cmd::kProbeAnswer))
    return std::nullopt;
  return Probe{d[0], ReadU32(d, 4), ReadU32(d, 8)};
}

Bytes BuildDatagram(uint8_t type, ByteSpan payload) {
  return BuildMessage(type, cmd::kDatagram, payload);
}

std::optional<DataMessage> ParseData(ByteSpan d) {
  if (d.size() < kHeaderSize || (d[1] != cmd::kDatagram && d[1] != cmd::kRecord))
    return std::nullopt;
  const uint16_t length = LengthField(d);
  // The length field may claim more bytes than arrived. The payload is cut to what is present,
  // while the declared length is kept alongside it.
  return DataMessage{d[0], length, d.subspan(kHeaderSize, std::min<size_t>(length, d.size() - kHeaderSize))};
}

void WriteEnvelopeHeader(std::span<uint8_t, kEnvelopeHeaderSize> out, const Envelope& e) {
  // The length counts the four address words (16 bytes) plus the inner message.
  WriteHeader(out.first<kHeaderSize>(), kEnvelopeTag, cmd::kEnvelope, e.inner.size() + 16);
  size_t at = kHeaderSize;
  // Order: destination address, destination port, source address, source port, each little-endian.
  for (uint32_t w : {e.dstIp, e.dstPort, e.srcIp, e.srcPort})
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(w >> (8 * i));
}

Bytes BuildEnvelope(const Envelope& e) {
  Bytes out(kEnvelopeHeaderSize + e.inner.size());
  WriteEnvelopeHeader(std::span(out).first<kEnvelopeHeaderSize>(), e);
  std::copy(e.inner.begin(), e.inner.end(), out.begin() + kEnvelopeHeaderSize);
  return out;
}

std::optional<Envelope> ParseEnvelope(ByteSpan d) {
  if (!IsCommand(d, cmd::kEnvelope) || d.size() < 20 || LengthField(d) + kHeaderSize != d.size())
    return std::nullopt;
  // The inner bytes from offset 20 are a view into `d`.
  return Envelope{ReadU32(d, 4), ReadU32(d, 8), ReadU32(d, 12), ReadU32(d, 16), d.subspan(20)};
}

// --- stream records -------------------------------------------------------------------

Bytes BuildDataRecord(uint8_t type, ByteSpan payload) {
  return BuildMessage(type, cmd::kRecord, payload);
}
Bytes BuildHelloRecord() { return BuildMessage(kEnvelopeTag, cmd::kHello, ByteSpan{}); }
Bytes BuildStopRecord() { return BuildMessage(0, cmd::kStop, ByteSpan{}); }

StreamReassembler::StreamReassembler() : buffer_(kMaxRecordSize) {}

// Copies from `bytes` only what the current record still needs and advances `bytes` past it. The
// result is the whole record, header included, or an empty span while more is needed. A returned
// record stays in buffer_ until the next call writes over it.
ByteSpan StreamReassembler::Take(ByteSpan& bytes) {
  size_t need = kHeaderSize;
  // With the header already buffered, `need` is the whole record: a length of 100 means 104 bytes.
  if (fill_ >= kHeaderSize) need = LengthField(ByteSpan(buffer_).first(kHeaderSize)) + kHeaderSize;
  size_t n = std::min(need - fill_, bytes.size());
  std::copy_n(bytes.begin(), n, buffer_.begin() + static_cast<ptrdiff_t>(fill_));
  fill_ += n;
  bytes = bytes.subspan(n);
  // Right after the header is complete, the declared size is checked before any body bytes are
  // copied.
  if (fill_ == kHeaderSize) {
    need = LengthField(ByteSpan(buffer_).first(kHeaderSize)) + kHeaderSize;
    if (need > kMaxRecordSize) {
      failed_ = true;
      return {};
    }
  }
  // When the record is whole, fill_ returns to 0, so the next call starts a new header.
  if (fill_ < need) return {};
  fill_ = 0;
  return ByteSpan(buffer_).first(need);
}

}  // namespace zellnet
