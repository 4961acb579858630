// The station's public address, read from a page that echoes the caller's address.
#pragma once

#include <QString>

#include "platform/HttpClient.h"

namespace vigil::remote {

// The text between the first "[" and "]" of the trimmed text between "<center>" and
// "</center>" (tags in any case); empty when any piece is missing or out of order.
QString ParsePublicIP(const QString& page);

// The page's address: the account service's host with the path "/ip".
QString PublicAddressPage(const QString& webServiceUrl);

// Fetches and parses the page; throws HttpError on a transport failure.
QString GetPublicIP(const QString& pageUrl, const HttpLimits& limits = {}, TransferCancel* cancel = nullptr);

}  // namespace vigil::remote
