// The web remote's front door on arbitrary bytes: the framing that follows the requests of a kept-alive connection
// (fed whole, and again in chunks whose sizes the input's first bytes choose), the reading of a head, and the
// Host, query and cookie checks of the HTTP routes and the WebSocket handshake, on each line. Checks that the
// framing's verdict does not depend on how the bytes were cut, and that what is taken is within the limits.
#include <QByteArray>
#include <QList>
#include <cstdlib>

#include "FuzzTarget.h"
#include "web/WebRequests.h"

using namespace tunorra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first two bytes: the chunk sizes' seed; the rest: the connection's bytes.
  const unsigned seed = unsigned(data[0]) | unsigned(data[1]) << 8;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

  TRequestFraming whole;
  const TRequestFraming::TCheck once = whole.Feed(bytes.constData(), bytes.size());
  TRequestFraming cut;
  TRequestFraming::TCheck last = TRequestFraming::TCheck::Fine;
  unsigned state = seed | 1;
  for (qsizetype at = 0; at < bytes.size();) {
    state = state * 1103515245u + 12345u;
    const qsizetype take = std::min<qsizetype>(bytes.size() - at, qsizetype(1 + (state >> 16) % 97));
    const int64_t before = cut.Requests();
    const TRequestFraming::TCheck check = cut.Feed(bytes.constData() + at, take);
    if (cut.Requests() < before || (last != TRequestFraming::TCheck::Fine && check != last)) {
      std::abort();  // a verdict is final, and requests are never uncounted
    }
    last = check;
    at += take;
  }
  if (last != once || cut.Requests() != whole.Requests() || cut.InHead() != whole.InHead()) {
    std::abort();
  }

  const qsizetype end = RequestHeadEnd(bytes);
  if (end > bytes.size() || (end >= 0 && (end < 2 || bytes[end - 1] != '\n'))) {
    std::abort();
  }
  if (end >= 0) {
    const rRequestHead head = ReadRequestHead(bytes.left(end));
    if (head.BodyAllowed() && (head.ContentLength < 0 || head.ContentLength > kMostBodyBytes)) {
      std::abort();
    }
  }
  for (const QByteArray& line : bytes.split('\n')) {
    const QByteArray host = HostName(line);
    if (!host.isEmpty() && (!IsPlainHost(host) || host != host.toLower())) {
      std::abort();
    }
    (void)QueryCarriesToken(line);
    const QByteArray token = CookieValue(line, "tunorra_token");
    if (IsTokenText(token) && token.size() != 64) {
      std::abort();
    }
  }
  return 0;
}
