#include "platform/tags/TagFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/tags/Id3v2Writer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra::test {
namespace {

const std::map<std::string, std::string> kPackageOf = {{"sox", "sox (and libsox-fmt-mp3)"},
                                                       {"id3v2", "id3v2"},
                                                       {"metaflac", "flac"},
                                                       {"vorbiscomment", "vorbis-tools"},
                                                       {"opusenc", "opus-tools"}};

bool OnPath(const std::string& tool) {
  const char* path = ::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    if (::access((dirs.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string Base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    n |= i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0;
    n |= i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string BigEndian32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A FLAC picture block, as Vorbis comments carry it in METADATA_BLOCK_PICTURE.
std::string FlacPictureBlock(const std::string& image) {
  const std::string mime = "image/png";
  return BigEndian32(3) + BigEndian32(mime.size()) + mime + BigEndian32(0) + BigEndian32(1) + BigEndian32(1) +
         BigEndian32(24) + BigEndian32(0) + BigEndian32(image.size()) + image;
}

std::string Extension(const std::string& path) {
  return std::filesystem::path(path).extension().string();
}

}  // namespace

bool RunTool(const std::vector<std::string>& argv) {
  const auto package = kPackageOf.find(argv.at(0));
  if (!OnPath(argv[0])) {
    ADD_FAILURE() << argv[0] << " is not installed (Debian package "
                  << (package != kPackageOf.end() ? package->second : argv[0]) << "; scripts/install-deps)";
    return false;
  }
  const rRunResult r = RunProcess(argv, EnvironmentWith({}));
  if (r.Status != 0) {
    std::string line;
    for (const std::string& a : argv) {
      line += a + " ";
    }
    ADD_FAILURE() << line << "failed (" << r.Status << "): " << r.Err;
    return false;
  }
  return true;
}

std::string TinyPng() {
  return std::string(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
      "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9"
      "\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      69);
}

bool MakeSilence(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (Extension(path) == ".opus") {
    // sox writes no Opus: opusenc encodes a second of its silence, untagged.
    const std::string wav = path + ".wav";
    return RunTool(
               {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", wav, "trim", "0", "1"}) &&
           RunTool({"opusenc", "--quiet", wav, path});
  }
  return RunTool({"sox", "-n", "-r", "8000", "-c", "1", path, "trim", "0", "1"});
}

rTrackTags SampleTags() {
  rTrackTags tags;
  tags.Title = "Señor Title";
  tags.Artist = "The Artist";
  tags.Album = "An Album";
  tags.AlbumArtist = "Various";
  tags.Disc = 2;
  tags.Track = 3;
  tags.HasPicture = true;
  return tags;
}

bool MakeTagged(const std::string& path) {
  if (!MakeSilence(path)) {
    return false;
  }
  const rTrackTags t = SampleTags();
  const std::string ext = Extension(path);
  if (ext == ".mp3") {
    return RunTool({"id3v2", "-2", "-t", " " + t.Title + "  ", "-a", t.Artist, "-A", t.Album, "-T", "3/12", "--TPOS",
                    "2/2", "--TPE2", t.AlbumArtist, path});
  }
  if (ext == ".flac") {
    const std::string png = path + ".png";
    WriteFile(png, TinyPng());
    return RunTool({"metaflac", "--set-tag=TITLE= " + t.Title + " ", "--set-tag=ARTIST=" + t.Artist,
                    "--set-tag=ALBUM=" + t.Album, "--set-tag=ALBUMARTIST=" + t.AlbumArtist, "--set-tag=DISCNUMBER=2",
                    "--set-tag=TRACKNUMBER=3/12", "--import-picture-from=" + png, path});
  }
  if (ext == ".ogg") {
    return RunTool({"vorbiscomment", "-w", "-t", "TITLE=" + t.Title + " ", "-t", "ARTIST=" + t.Artist, "-t",
                    "ALBUM=" + t.Album, "-t", "ALBUMARTIST=" + t.AlbumArtist, "-t", "DISCNUMBER=2", "-t",
                    "TRACKNUMBER=03", "-t", "METADATA_BLOCK_PICTURE=" + Base64(FlacPictureBlock(TinyPng())), path});
  }
  if (ext == ".opus") {
    // Opus files are tagged as they are encoded.
    const std::string wav = path + ".wav";
    const std::string png = path + ".png";
    WriteFile(png, TinyPng());
    return RunTool(
               {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", wav, "trim", "0", "1"}) &&
           RunTool({"opusenc", "--quiet", "--title", t.Title + " ", "--artist", t.Artist, "--album", t.Album,
                    "--comment", "ALBUMARTIST=" + t.AlbumArtist, "--comment", "DISCNUMBER=2", "--comment",
                    "TRACKNUMBER=03", "--picture", png, wav, path});
  }
  ADD_FAILURE() << "no tagging tool for " << path;
  return false;
}

bool MakeMp3WithCover(const std::string& path) {
  if (!MakeSilence(path)) {
    return false;
  }
  const rTrackTags t = SampleTags();
  TId3v2Writer tag;
  tag.Text("TIT2", t.Title)
      .Text("TPE1", t.Artist)
      .Text("TALB", t.Album)
      .Text("TPE2", t.AlbumArtist)
      .Text("TRCK", "3")
      .Text("TPOS", "2")
      .Picture("image/png", TinyPng());
  WriteFile(path, tag.Bytes() + ReadFile(path));
  return true;
}

}  // namespace tunorra::test
