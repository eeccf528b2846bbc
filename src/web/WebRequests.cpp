#include "web/WebRequests.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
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

bool OriginMatches(const QByteArray& origin, const QByteArray& host) {
  return IsPlainHost(host) && origin.toLower() == "http://" + host.toLower();
}

}  // namespace tunorra
