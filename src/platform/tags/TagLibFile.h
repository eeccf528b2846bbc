#pragma once

#include <sys/stat.h>

#include <taglib/tiostream.h>

#include <cstdint>
#include <string>

#include "util/UniqueFd.h"

// What the tag reader and the picture reader share in how they hand a file to TagLib. Internal to tunorra_tags.

namespace tunorra {

// TagLib reports every oddity of a damaged file on standard error; a scan of a large collection would flood it.
// Sets one quiet listener, once, whoever calls first.
void SilenceTagLib();

// A regular file opened without waiting (O_NONBLOCK: a FIFO or a device never stalls the open), with its stat; an
// invalid descriptor for anything else.
TUniqueFd OpenRegular(const std::string& path, struct stat& st);

// A read-only TagLib stream over a descriptor we opened ourselves, so that only a regular file reaches TagLib.
// Reads stop at the end of the file, so a length field in a damaged tag can never make us allocate more than the
// file holds.
class TFdStream : public TagLib::IOStream {
 public:
  TFdStream(TUniqueFd fd, std::string name, int64_t length)
      : Fd_(std::move(fd)), Name_(std::move(name)), Length_(length) {}

  TagLib::FileName name() const override { return Name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return Fd_.Valid(); }
  void seek(long offset, Position p) override;
  long tell() const override { return static_cast<long>(Pos_); }
  long length() override { return static_cast<long>(Length_); }
  void truncate(long) override {}

 private:
  TUniqueFd Fd_;
  std::string Name_;
  int64_t Length_ = 0;
  int64_t Pos_ = 0;
};

}  // namespace tunorra
