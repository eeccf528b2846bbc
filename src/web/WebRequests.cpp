#include "web/WebRequests.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "handset/KeyDecoder.h"
#include "handset/KeyNames.h"
#include "util/Ascii.h"

namespace tunorra {
namespace {

// The body as a JSON object, or the error.
std::string ParseObject(const QByteArray& body, QJsonObject& object) {
  if (body.size() > kMostBodyBytes) {
    return "request too large";
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return "bad JSON";
  }
  object = document.object();
  return "";
}

// A JSON number that is a whole number within [low, high].
bool WholeNumber(const QJsonValue& value, double low, double high, int64_t& number) {
  if (!value.isDouble()) {
    return false;
  }
  const double d = value.toDouble();
  if (!std::isfinite(d) || d < low || d > high || std::floor(d) != d) {
    return false;
  }
  number = int64_t(d);
  return true;
}

}  // namespace

std::string ParsePairRequest(const QByteArray& body, std::string& code) {
  QJsonObject object;
  if (std::string error = ParseObject(body, object); !error.empty()) {
    return error;
  }
  const QJsonValue value = object.value(QStringLiteral("code"));
  int64_t number = 0;
  if (value.isString()) {
    const QString text = value.toString();
    if (text.size() != 6) {
      return "bad code";
    }
    for (QChar c : text) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
        return "bad code";
      }
    }
    code = text.toStdString();
    return "";
  }
  if (WholeNumber(value, 0, 999999, number)) {
    char text[8];
    std::snprintf(text, sizeof text, "%06d", int(number));
    code = text;
    return "";
  }
  return "bad code";
}

std::string ParsePlayRequest(const QByteArray& body, int32_t& reference) {
  QJsonObject object;
  if (std::string error = ParseObject(body, object); !error.empty()) {
    return error;
  }
  int64_t number = 0;
  if (!WholeNumber(object.value(QStringLiteral("reference")), 1, 2147483647.0, number)) {
    return "bad reference";
  }
  reference = int32_t(number);
  return "";
}

std::string ParseKeyRequest(const QByteArray& body, uint8_t& code, TWebKeyAction& action) {
  QJsonObject object;
  if (std::string error = ParseObject(body, object); !error.empty()) {
    return error;
  }
  const QJsonValue key = object.value(QStringLiteral("key"));
  if (!key.isString()) {
    return "unknown key";
  }
  const QByteArray name = key.toString().toUtf8();
  uint8_t found = 0;
  if (!ParseHandsetKey(std::string_view(name.constData(), size_t(name.size())), found) || found == 0 ||
      FindHandsetKey(found) == nullptr) {
    return "unknown key";
  }
  const QJsonValue how = object.value(QStringLiteral("action"));
  TWebKeyAction parsed = TWebKeyAction::Press;
  if (!how.isUndefined() && !how.isNull()) {
    const QString text = how.toString();
    if (!how.isString()) {
      return "unknown action";
    }
    if (text == QLatin1String("press")) {
      parsed = TWebKeyAction::Press;
    } else if (text == QLatin1String("down")) {
      parsed = TWebKeyAction::Down;
    } else if (text == QLatin1String("hold")) {
      parsed = TWebKeyAction::Hold;
    } else if (text == QLatin1String("up")) {
      parsed = TWebKeyAction::Up;
    } else {
      return "unknown action";
    }
  }
  code = found;
  action = parsed;
  return "";
}

QByteArray CookieValue(const QByteArray& cookieHeader, const QByteArray& name) {
  for (const QByteArray& part : cookieHeader.split(';')) {
    const QByteArray pair = part.trimmed();
    const qsizetype eq = pair.indexOf('=');
    if (eq > 0 && pair.left(eq).trimmed() == name) {
      return pair.mid(eq + 1).trimmed();
    }
  }
  return {};
}

QByteArray BearerToken(const QByteArray& authorization) {
  const QByteArray value = authorization.trimmed();
  if (value.size() > 7 && value.left(7).toLower() == "bearer ") {
    return value.mid(7).trimmed();
  }
  return {};
}

bool IsTokenText(const QByteArray& token) {
  return IsLowerHex(std::string_view(token.constData(), size_t(token.size())), 64);
}

bool IsJsonContentType(const QByteArray& contentType) {
  const qsizetype semicolon = contentType.indexOf(';');
  const QByteArray type = (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
  return type == "application/json";
}

bool IsPlainHost(const QByteArray& host) {
  if (host.isEmpty() || host.size() > 255) {
    return false;
  }
  for (char c : host) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

rRequestHead ReadRequestHead(const QByteArray& head) {
  rRequestHead facts;
  bool lengthSeen = false;
  for (const QByteArray& line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
      continue;
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed().toLower();
    if (name == "upgrade" && value == "websocket") {
      facts.Upgrade = true;
    } else if (name == "content-length") {
      bool number = false;
      const qint64 length = value.toLongLong(&number);
      if (!number || length < 0 || (lengthSeen && length != facts.ContentLength)) {
        facts.BadLength = true;
      }
      lengthSeen = true;
      facts.ContentLength = std::max(facts.ContentLength, number ? length : 0);
    } else if (name == "transfer-encoding") {
      facts.Chunked = true;
    }
  }
  return facts;
}

qsizetype RequestHeadEnd(const QByteArray& bytes, qsizetype from) {
  for (qsizetype at = std::max<qsizetype>(0, from - 3); (at = bytes.indexOf('\n', at)) >= 0; ++at) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
      return at + 2;
    }
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') {
      return at + 3;
    }
  }
  return -1;
}

TRequestFraming::TCheck TRequestFraming::Feed(const char* data, qsizetype size) {
  while (size > 0 && Verdict_ == TCheck::Fine) {
    if (BodyLeft_ > 0) {
      const qsizetype take = qsizetype(std::min<qint64>(BodyLeft_, size));
      BodyLeft_ -= take;
      data += take;
      size -= take;
      continue;
    }
    if (Head_.isEmpty()) {
      // Blank lines between requests are no head.
      while (size > 0 && (*data == '\r' || *data == '\n')) {
        ++data;
        --size;
      }
      if (size == 0) {
        break;
      }
    }
    const qsizetype before = Head_.size();
    const qsizetype take = std::min(size, kMostHeadBytes + 1 - before);
    Head_.append(data, take);
    const qsizetype end = RequestHeadEnd(Head_, before);
    if (end < 0) {
      if (Head_.size() > kMostHeadBytes) {
        Verdict_ = TCheck::HeadTooLarge;
      }
      data += take;
      size -= take;
      continue;
    }
    const qsizetype used = end - before;  // of this feed's bytes
    data += used;
    size -= used;
    const rRequestHead head = ReadRequestHead(Head_.left(end));
    Head_.clear();
    ++Requests_;
    if (!head.BodyAllowed()) {
      Verdict_ = TCheck::BodyTooLarge;
    } else {
      BodyLeft_ = head.ContentLength;
    }
  }
  return Verdict_;
}

QByteArray HostName(const QByteArray& host) {
  if (!IsPlainHost(host)) {
    return {};
  }
  QByteArray name = host.toLower();
  if (name.startsWith('[')) {
    const qsizetype close = name.indexOf(']');
    if (close < 0 || (close + 1 < name.size() && name[close + 1] != ':')) {
      return {};
    }
    return name.mid(1, close - 1);
  }
  const qsizetype colon = name.indexOf(':');
  if (colon >= 0) {
    if (name.indexOf(':', colon + 1) >= 0) {
      return {};  // an IPv6 address needs its brackets in a Host header
    }
    name.truncate(colon);
  }
  return name;
}

bool QueryCarriesToken(const QByteArray& query) {
  for (const QByteArray& item : query.split('&')) {
    const qsizetype eq = item.indexOf('=');
    const QByteArray name = QByteArray::fromPercentEncoding(eq < 0 ? item : item.left(eq)).trimmed().toLower();
    if (name == "token" || name == "tunorra_token") {
      return true;
    }
  }
  return false;
}

bool OriginMatches(const QByteArray& origin, const QByteArray& host) {
  return IsPlainHost(host) && origin.toLower() == "http://" + host.toLower();
}

}  // namespace tunorra
