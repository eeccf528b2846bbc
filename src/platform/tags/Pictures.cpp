#include "platform/tags/Pictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/tiostream.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/tags/TagLibFile.h"
#include "util/UniqueFd.h"

namespace tunorra {
namespace {

// The type the bytes say, before what a tag claims: a tag's type is often wrong ("image/jpg", "PNG", empty).
std::string MimeOf(const std::string& bytes, const std::string& claimed) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) {
    return "image/jpeg";
  }
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) {
    return "image/png";
  }
  return claimed;
}

// One candidate picture of a file's tags.
struct rFound {
  bool Front = false;
  TagLib::ByteVector Data;
  std::string Mime;
};

// The front cover among `found`, else the first.
bool Choose(const std::vector<rFound>& found, rPicture& picture, size_t mostBytes) {
  const rFound* chosen = nullptr;
  for (const rFound& f : found) {
    if (f.Data.isEmpty()) {
      continue;
    }
    if (chosen == nullptr || (f.Front && !chosen->Front)) {
      chosen = &f;
    }
  }
  if (chosen == nullptr || chosen->Data.size() > mostBytes) {
    return false;
  }
  picture.Bytes.assign(chosen->Data.data(), chosen->Data.size());
  picture.Mime = MimeOf(picture.Bytes, chosen->Mime);
  return true;
}

void AddId3v2(TagLib::ID3v2::Tag* tag, std::vector<rFound>& found) {
  if (tag == nullptr) {
    return;
  }
  for (TagLib::ID3v2::Frame* frame : tag->frameListMap()["APIC"]) {
    if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      found.push_back({apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover, apic->picture(),
                       apic->mimeType().to8Bit(true)});
    }
  }
}

void AddFlac(const TagLib::List<TagLib::FLAC::Picture*>& pictures, std::vector<rFound>& found) {
  for (TagLib::FLAC::Picture* p : pictures) {
    found.push_back({p->type() == TagLib::FLAC::Picture::FrontCover, p->data(), p->mimeType().to8Bit(true)});
  }
}

std::vector<rFound> PicturesOf(TagLib::File* file) {
  std::vector<rFound> found;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    if (mpeg->hasID3v2Tag()) {
      AddId3v2(mpeg->ID3v2Tag(), found);
    }
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    AddFlac(flac->pictureList(), found);
    if (flac->hasXiphComment()) {
      AddFlac(flac->xiphComment()->pictureList(), found);
    }
    if (flac->hasID3v2Tag()) {
      AddId3v2(flac->ID3v2Tag(), found);
    }
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    TagLib::MP4::Tag* tag = mp4->tag();
    if (tag != nullptr && tag->contains("covr")) {
      // covr says no kind of picture: the first is the cover.
      for (const TagLib::MP4::CoverArt& art : tag->item("covr").toCoverArtList()) {
        const char* mime = art.format() == TagLib::MP4::CoverArt::PNG    ? "image/png"
                           : art.format() == TagLib::MP4::CoverArt::JPEG ? "image/jpeg"
                                                                         : "";
        found.push_back({found.empty(), art.data(), mime});
      }
    }
  } else if (auto* ogg = dynamic_cast<TagLib::Ogg::File*>(file)) {
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(ogg->tag())) {
      AddFlac(xiph->pictureList(), found);
    }
  }
  return found;
}

int64_t ModifiedNs(const struct stat& st) {
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool ReadEmbeddedPicture(const std::string& path, rPicture& picture, size_t mostBytes) {
  picture = {};
  struct stat st {};
  TUniqueFd fd = OpenRegular(path, st);
  if (!fd || st.st_size == 0) {
    return false;
  }
  SilenceTagLib();
  TFdStream stream(std::move(fd), path, st.st_size);
  // TagLib does not throw by design, but a damaged file can still make it ask for more memory than there is.
  try {
    TagLib::FileRef ref(&stream, false);
    if (ref.isNull() || ref.file() == nullptr || !ref.file()->isValid()) {
      return false;
    }
    return Choose(PicturesOf(ref.file()), picture, mostBytes);
  } catch (...) {
    picture = {};
    return false;
  }
}

bool ReadPictureFile(const std::string& path, rPicture& picture, size_t mostBytes) {
  picture = {};
  struct stat st {};
  const TUniqueFd fd = OpenRegular(path, st);
  if (!fd || st.st_size <= 0 || uint64_t(st.st_size) > mostBytes) {
    return false;
  }
  std::string bytes(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.Get(), bytes.data() + got, bytes.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += size_t(n);
  }
  if (got == 0) {
    return false;
  }
  bytes.resize(got);
  picture.Mime = MimeOf(bytes, {});
  picture.Bytes = std::move(bytes);
  return true;
}

std::string FindFolderPicture(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return {};
  }
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (FolderPictureRank(name) >= 0) {
      names.emplace_back(name);
    }
  }
  ::closedir(dir);
  // Directory order is the file system's: sorted, the choice between "Cover.jpg" and "cover.png" never changes.
  std::sort(names.begin(), names.end());
  while (!names.empty()) {
    const std::string best = BestFolderPicture(names);
    struct stat st {};
    const std::string path = folder + best;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return path;
    }
    names.erase(std::find(names.begin(), names.end(), best));
  }
  return {};
}

std::vector<rCoverFile> CoverFilesOf(const rCoverQuery& query) {
  std::vector<rCoverFile> files;
  const auto add = [&files](const std::string& path, bool embedded) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files.push_back({path, embedded, int64_t(st.st_size), ModifiedNs(st)});
    }
  };
  if (query.EmbeddedFirst) {
    add(query.Embedded, true);
  }
  if (!query.Folder.empty()) {
    add(FindFolderPicture(query.Folder), false);
  }
  if (!query.EmbeddedFirst) {
    add(query.Embedded, true);
  }
  return files;
}

bool ReadCover(const rCoverFile& where, rPicture& picture, size_t mostBytes) {
  return where.Embedded ? ReadEmbeddedPicture(where.Path, picture, mostBytes)
                        : ReadPictureFile(where.Path, picture, mostBytes);
}

}  // namespace tunorra
