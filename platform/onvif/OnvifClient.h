// Asks a camera's device and media services for its streams: its clock first (the password
// digest carries the camera's time, and cameras refuse a token more than a few seconds off),
// then who it is, where its media service is, its profiles and their stream addresses.
// Blocking: run it off the UI thread.
#pragma once

#include <QString>

#include "platform/HttpClient.h"
#include "platform/Transfer.h"
#include "platform/onvif/OnvifMessages.h"

namespace vigil::onvif {

struct CameraStreams {
  DeviceInfo device;
  Profile main;     // the first profile
  Profile sub;      // the smallest other one; token empty when there is none
  QString mainUri, subUri;
  qint64 clockOffsetMs = 0;  // the camera's clock minus ours
};

// Each call gets `limits`; throws OnvifError. A media service address on another host than
// `deviceAddress` is taken as the same service behind the address we reached: the request
// goes to our host (cameras behind a forwarded port name their inside address), never with
// our token to a host the user did not pick.
CameraStreams QueryCamera(const QString& deviceAddress, const QString& user, const QString& password,
                          const HttpLimits& limits, TransferCancel* cancel = nullptr);

// The stream of `profiles` to use as sub-stream beside the first: the smallest picture of
// the others, and only when it is smaller than the first; -1 when none is.
int SmallestOtherProfile(const std::vector<Profile>& profiles);

}  // namespace vigil::onvif
