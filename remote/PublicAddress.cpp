/*
 * Finds the station's public address by fetching a page on the account service's host and cutting
 * the address out of its markup: PublicAddressPage builds the page URL, GetPublicIP fetches it and
 * ParsePublicIP extracts the text.
 */
#include "remote/PublicAddress.h"

#include <QUrl>

#include "settings/Options.h"

namespace vigil::remote {

QString ParsePublicIP(const QString& page) {
  const qsizetype open = page.indexOf(QLatin1String("<center>"), 0, Qt::CaseInsensitive);
  const qsizetype close = page.indexOf(QLatin1String("</center>"), 0, Qt::CaseInsensitive);
  if (open < 0 || close < 0 || open >= close) return {};
  // The 8 skips "<center>" itself; for " a [b] c " between the tags, the trimmed text yields "b".
  const QString t = page.mid(open + 8, close - open - 8).trimmed();
  const qsizetype a = t.indexOf(QLatin1Char('['));
  const qsizetype b = t.indexOf(QLatin1Char(']'));
  if (a < 0 || b < 0 || a > b) return {};
  return t.mid(a + 1, b - a - 1);
}

QString PublicAddressPage(const QString& webServiceUrl) {
  // A blank setting falls back to the default service; only path and query are replaced.
  QUrl url(webServiceUrl.trimmed().isEmpty() ? QString::fromLatin1(kDefaultWebServiceUrl) : webServiceUrl.trimmed());
  url.setPath(QStringLiteral("/ip"));
  url.setQuery(QString());
  return url.toString();
}

QString GetPublicIP(const QString& pageUrl, const HttpLimits& limits, TransferCancel* cancel) {
  const HttpAnswer answer = HttpRequest(pageUrl, {}, nullptr, limits, cancel);
  return ParsePublicIP(QString::fromUtf8(answer.body));
}

}  // namespace vigil::remote
