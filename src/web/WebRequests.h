#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

namespace tunorra {

// The web remote's reading of request data: the JSON bodies of its POST requests and the headers that carry a
// token. No request names a file: a play names a reference, a key a handset key. Every parse gives "" on success
// or the text of the JSON error to answer with.

// POST bodies: at most this many bytes.
inline constexpr qsizetype kMostBodyBytes = 4096;
// A request's head (its request line and headers, up to the empty line): at most this many bytes.
inline constexpr qsizetype kMostHeadBytes = 16384;

// What the front door needs of a request's head before any of its body is read.
struct rRequestHead {
  bool Upgrade = false;    // "Upgrade: websocket"
  bool Chunked = false;    // a Transfer-Encoding: a body of no announced length
  bool BadLength = false;  // a Content-Length that is no number, or two that differ
  qint64 ContentLength = 0;
  // Whether its body may be read: announced, and at most kMostBodyBytes.
  bool BodyAllowed() const { return !Chunked && !BadLength && ContentLength <= kMostBodyBytes; }
};
// Reads the head `head` (the bytes before its empty line, without it).
rRequestHead ReadRequestHead(const QByteArray& head);
// Where the head that `bytes` begins with ends: the offset after its empty line ("\r\n\r\n" or a bare "\n\n",
// as lenient servers take it), or -1 while it has none. `from` is where to look on from, for a head that grows.
qsizetype RequestHeadEnd(const QByteArray& bytes, qsizetype from = 0);

// Follows the requests one after another on one connection, as their bytes come in, so that each is checked
// before the HTTP server reads it: a head longer than kMostHeadBytes, or one that announces a body the remote does
// not take, is the end of the connection. Keeps at most one head's bytes.
//
// Threads: one thread per object.
class TRequestFraming {
 public:
  enum class TCheck : uint8_t { Fine, HeadTooLarge, BodyTooLarge };
  // The next bytes of the connection; once it said a request is too large, it says so again.
  TCheck Feed(const char* data, qsizetype size);
  // Whether a head has begun and is not yet whole.
  bool InHead() const { return !Head_.isEmpty(); }
  // Requests whose heads came in whole.
  int64_t Requests() const { return Requests_; }

 private:
  QByteArray Head_;
  qint64 BodyLeft_ = 0;
  int64_t Requests_ = 0;
  TCheck Verdict_ = TCheck::Fine;
};

// `{"code":"123456"}` (a number 0 to 999999 is taken too): the six digits.
std::string ParsePairRequest(const QByteArray& body, std::string& code);

// `{"reference":10001}`: a whole number from 1 to 2147483647.
std::string ParsePlayRequest(const QByteArray& body, int32_t& reference);

// How the page works a key: a tap, a press it keeps held with keep-alives, a keep-alive, the release.
enum class TWebKeyAction : uint8_t { Press, Down, Hold, Up };

// `{"key":"Play"}`, `{"key":"Number 7","action":"down"}`: `code` the key's handset code (as the serial receiver
// sends it). The names are the handset's ("Power", "Play", "Stop", "Pause", "Mute", "Forward", "Rewind", "Cue",
// "Review", "Volume Up", "Volume Down", "Number 0" to "Number 9", and the names panel 1 shows), letter case,
// blanks and hyphens aside; "None" and the full-screen view's navigation keys are no key here.
std::string ParseKeyRequest(const QByteArray& body, uint8_t& code, TWebKeyAction& action);

// The value of the cookie `name` in a Cookie header ("a=1; tunorra_token=..."), empty when it is not there.
QByteArray CookieValue(const QByteArray& cookieHeader, const QByteArray& name);
// The token of "Authorization: Bearer TOKEN", empty for any other header.
QByteArray BearerToken(const QByteArray& authorization);
// Whether `token` has the form of a token: 64 lower-case hex digits.
bool IsTokenText(const QByteArray& token);
// Whether a Content-Type header says JSON ("application/json", parameters such as a charset allowed).
bool IsJsonContentType(const QByteArray& contentType);
// Whether a Host header is a plain host name or address with an optional port (no blanks, quotes, slashes or
// other characters that could carry anything into a header we write).
bool IsPlainHost(const QByteArray& host);
// The host name or address of a Host header, without its port or an IPv6 address's brackets, in lower case; empty
// for a header that is not a plain host.
QByteArray HostName(const QByteArray& host);
// Whether `query` (a request's query, undecoded) carries a token: "token" among its names, in any letter case.
bool QueryCarriesToken(const QByteArray& query);
// Whether an Origin header names this server as the request's Host header names it: "http://" + host.
bool OriginMatches(const QByteArray& origin, const QByteArray& host);

}  // namespace tunorra
