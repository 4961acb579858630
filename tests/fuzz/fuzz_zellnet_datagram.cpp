// Every datagram parser on arbitrary bytes: none may read outside the input.
#include <cstddef>
#include <cstdint>

#include "zellnet/src/Wire.h"

using namespace zellnet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One span serves every parser, so each sees the whole input whatever AcceptDatagram decides.
  ByteSpan d(data, size);
  (void)AcceptDatagram(d);
  (void)ParseHeader(d);
  (void)ParseLoginRequest(d);
  (void)ParseLoginAnswer(d);
  (void)ParseIdPair(d);
  (void)ParseSetup(d);
  (void)ParseSegment(d);
  (void)ParseAck(d);
  (void)ParseProbe(d);
  // Copying the payload reads every byte it claims, so a span reaching past the input is caught.
  if (auto data = ParseData(d)) (void)Bytes(data->payload.begin(), data->payload.end());
  // An envelope's inner bytes go through the segment and data parsers too.
  if (auto envelope = ParseEnvelope(d)) {
    (void)ParseSegment(envelope->inner);
    (void)ParseData(envelope->inner);
  }
  return 0;
}
