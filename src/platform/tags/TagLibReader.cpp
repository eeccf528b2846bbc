#include "platform/tags/TagLibReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/tags/TagLibFile.h"
#include "util/UniqueFd.h"

namespace tunorra {
namespace {

std::string Trimmed(const std::string& text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
  };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) {
    ++begin;
  }
  while (end > begin && blank(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

std::string Field(const TagLib::PropertyMap& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end()) {
    return {};
  }
  std::string joined;
  for (const TagLib::String& value : it->second) {
    std::string one = Trimmed(value.to8Bit(true));
    if (one.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined += "; ";
    }
    joined += one;
  }
  return joined;
}

}  // namespace

// Leading digits, then the end or a "/" and whatever follows ("3/12", "3 / 12"); anything else, or a number beyond
// int32, is no number.
int32_t TagNumber(const std::string& text) {
  const std::string t = Trimmed(text);
  int64_t value = 0;
  size_t i = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    value = value * 10 + (t[i] - '0');
    if (value > INT32_MAX) {
      return 0;
    }
  }
  const size_t digits = i;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) {
    ++i;
  }
  if (digits == 0 || (i < t.size() && t[i] != '/')) {
    return 0;
  }
  return static_cast<int32_t>(value);
}

namespace {

bool XiphHasPicture(TagLib::Ogg::XiphComment* xiph) {
  return xiph != nullptr &&
         (!xiph->pictureList().isEmpty() || xiph->contains("COVERART") || xiph->contains("METADATA_BLOCK_PICTURE"));
}

bool HasPicture(TagLib::File* file) {
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    return mpeg->hasID3v2Tag() && !mpeg->ID3v2Tag()->frameListMap()["APIC"].isEmpty();
  }
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    return !flac->pictureList().isEmpty() || (flac->hasXiphComment() && XiphHasPicture(flac->xiphComment())) ||
           (flac->hasID3v2Tag() && !flac->ID3v2Tag()->frameListMap()["APIC"].isEmpty());
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    TagLib::MP4::Tag* tag = mp4->tag();
    return tag != nullptr && tag->contains("covr") && !tag->item("covr").toCoverArtList().isEmpty();
  }
  if (auto* ogg = dynamic_cast<TagLib::Ogg::File*>(file)) {
    return XiphHasPicture(dynamic_cast<TagLib::Ogg::XiphComment*>(ogg->tag()));
  }
  return false;
}

bool TagsOf(TagLib::IOStream& stream, rTrackTags& tags) {
  tags = {};
  SilenceTagLib();
  // TagLib does not throw by design, but a damaged file can still make it ask for more memory than there is;
  // such a file is one TagLib cannot read, and the caller is told so by the result.
  try {
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    TagLib::File* file = ref.file();
    // TagLib takes any bytes named .mp3 for an MPEG file with no frames in it; only a stream it found the
    // format of is audio.
    const TagLib::AudioProperties* audio = file != nullptr ? file->audioProperties() : nullptr;
    if (ref.isNull() || file == nullptr || !file->isValid() || audio == nullptr ||
        (audio->sampleRate() <= 0 && audio->bitrate() <= 0)) {
      return false;
    }
    rTrackTags read;
    const TagLib::PropertyMap map = file->properties();
    read.Title = Field(map, "TITLE");
    read.Artist = Field(map, "ARTIST");
    read.Album = Field(map, "ALBUM");
    read.AlbumArtist = Field(map, "ALBUMARTIST");
    read.Disc = TagNumber(Field(map, "DISCNUMBER"));
    read.Track = TagNumber(Field(map, "TRACKNUMBER"));
    read.LengthMs = std::max(0, audio->lengthInMilliseconds());
    read.HasPicture = HasPicture(file);
    tags = std::move(read);
    return true;
  } catch (...) {
    tags = {};
    return false;
  }
}

}  // namespace

bool ReadTags(const std::string& path, rTrackTags& tags) {
  tags = {};
  struct stat st {};
  TUniqueFd fd = OpenRegular(path, st);
  if (!fd || st.st_size == 0) {
    return false;
  }
  TFdStream stream(std::move(fd), path, st.st_size);
  return TagsOf(stream, tags);
}

bool ReadTagsFromMemory(std::string_view bytes, rTrackTags& tags) {
  tags = {};
  if (bytes.empty() || bytes.size() > UINT_MAX) {
    return false;
  }
  const TagLib::ByteVector data(bytes.data(), static_cast<unsigned int>(bytes.size()));
  TagLib::ByteVectorStream stream(data);
  return TagsOf(stream, tags);
}

}  // namespace tunorra
