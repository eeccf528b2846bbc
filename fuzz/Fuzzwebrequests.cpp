// The web remote's reading of request data on arbitrary bytes: the whole input as the body of each POST, each line
// as the value of each header the remote reads, and the input as a catalogue query. Checks that whatever is taken
// is within what the remote may act on.
#include <QByteArray>
#include <QList>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "handset/KeyDecoder.h"
#include "web/WebCatalogue.h"
#include "web/WebRequests.h"

using namespace tunorra;

namespace {

const TWebCatalogue& Catalogue() {
  static const TWebCatalogue catalogue = [] {
    TLists list;
    list.AddEntry("Abba - Waterloo.mp3", "/m/", ekTrack);
    list.SetCurrentReference(10001);
    list.AddEntry("Queen - Live - ", "/m/", ekAlbum);
    list.SetCurrentReference(10100);
    list.AddEntry("Party.m3u", "/m/", ekPlaylist);
    list.SetCurrentReference(10003);
    TWebCatalogue c;
    c.Build(list);
    return c;
  }();
  return catalogue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  std::string code;
  if (ParsePairRequest(bytes, code).empty() &&
      (code.size() != 6 || code.find_first_not_of("0123456789") != std::string::npos)) {
    std::abort();
  }
  int32_t reference = 0;
  if (ParsePlayRequest(bytes, reference).empty() && reference < 1) {
    std::abort();
  }
  uint8_t key = 0;
  TWebKeyAction action = TWebKeyAction::Press;
  if (ParseKeyRequest(bytes, key, action).empty() && FindHandsetKey(key) == nullptr) {
    std::abort();
  }
  for (const QByteArray& line : bytes.split('\n')) {
    const QByteArray cookie = CookieValue(line, "tunorra_token");
    const QByteArray bearer = BearerToken(line);
    if (IsTokenText(cookie) && cookie.size() != 64) {
      std::abort();
    }
    (void)IsTokenText(bearer);
    (void)IsJsonContentType(line);
    if (OriginMatches(line, line.mid(7)) && !IsPlainHost(line.mid(7))) {
      std::abort();
    }
  }
  bool truncated = false;
  for (const rCatalogueRow* row :
       Catalogue().Search(std::string_view(bytes.constData(), size_t(bytes.size())), 2, truncated)) {
    if (Catalogue().Find(row->Reference) == nullptr) {
      std::abort();
    }
  }
  return 0;
}
