#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tunorra::test {

// An ID3v2.4 tag of UTF-8 text frames (and an optional front cover), to put before an MPEG stream: what id3v2
// cannot write (a picture), and fast enough to tag a generated tree of thousands of files.
class TId3v2Writer {
 public:
  TId3v2Writer& Text(std::string_view id, std::string_view value) {
    std::string body(1, '\x03');  // UTF-8
    body += value;
    return Frame(id, body);
  }
  // `type`: the picture's kind as ID3v2 numbers them (3 the front cover, 0 other, 4 the back cover).
  TId3v2Writer& Picture(std::string_view mime, std::string_view image, char type = '\x03') {
    std::string body(1, '\x00');
    body += mime;
    body += '\0';
    body += type;
    body += '\0';  // no description
    body += image;
    return Frame("APIC", body);
  }
  // The whole tag, header included.
  std::string Bytes() const { return std::string("ID3\x04\x00\x00", 6) + SyncSafe(Frames_.size()) + Frames_; }

 private:
  std::string Frames_;

  static std::string SyncSafe(size_t n) {
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i) {
      out[static_cast<size_t>(i)] = static_cast<char>(n & 0x7f);
      n >>= 7;
    }
    return out;
  }
  TId3v2Writer& Frame(std::string_view id, const std::string& body) {
    Frames_ += id;
    Frames_ += SyncSafe(body.size());
    Frames_ += std::string(2, '\0');
    Frames_ += body;
    return *this;
  }
};

}  // namespace tunorra::test
