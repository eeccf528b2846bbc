#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/FileStamp.h"
#include "util/Result.h"

namespace tunorra {

// The file of the paired devices: "Tunorra.web-devices" in the folder of the settings file `settingsFile`.
std::string WebDevicesFile(const std::string& settingsFile);

// `size` bytes from the kernel's random source (getrandom(2)); a reason when it cannot give them.
TStatus RandomBytes(void* data, size_t size);

// The paired devices of the web remote: the SHA-256 of each device's token (64 lower-case hex digits), never the
// token itself, one per line after a header line, in a file only its user may read (mode 0600), replaced
// atomically on each change. Only a missing file holds no device: a file that cannot be read as ours (another
// header, a line that is not a hash, CRLF line ends, over 1 MB, unreadable) is never replaced; Readable() says
// why, no device of it is taken and none is added.
//
// The store looks at the file again whenever its stamp changed (Refresh), so that `tunorra-library web-forget`
// revokes the devices of a running program at its next request.
//
// Threads: one thread per object.
class TTokenStore {
 public:
  // At most this many devices are kept; one more is refused (Add fails), never one dropped silently.
  static constexpr size_t kMostDevices = 256;

  explicit TTokenStore(std::string path) : Path_(std::move(path)) {}

  const std::string& Path() const { return Path_; }
  // Reads the file again when it changed since it was last read; true when it did so after an earlier read (the
  // file was changed by someone else).
  bool Refresh();
  // Whether `hash` is a paired device's; compares with every stored hash in time that does not depend on where
  // they differ.
  bool Contains(std::string_view hash) const;
  // Adds the hash of a new device's token and saves the file; a one-line reason when it cannot be saved, the file
  // is not ours or the list is full (the device is then not paired).
  TStatus Add(const std::string& hash);
  size_t Count() const { return Hashes_.size(); }
  // Whether the file could be read as ours at the last Refresh; the reason names the file. A success before the
  // first Refresh.
  const TStatus& Readable() const { return Readable_; }

 private:
  std::string Path_;
  rFileStamp Stamp_;
  bool Read_ = false;
  std::vector<std::string> Hashes_;
  TStatus Readable_;
};

// Forgets every paired device: the file is replaced by one that holds none. Returns how many it held, or a one-line
// reason when the file cannot be read as ours (it is left untouched) or cannot be replaced. A missing file holds
// none (and is left missing).
TResult<int32_t> ForgetWebDevices(const std::string& path);

// The user-only socket on which a running program's web remote takes requests from `tunorra-library web-pair`:
// "Tunorra.web-control" in the folder of the settings file `settingsFile`.
std::string WebControlSocket(const std::string& settingsFile);

// Sends `request` ("pair" or "forget") to the running program's web remote on `socket` and gives its one-line
// answer ("code 123456", "closed"), or a one-line reason when no program with its web remote on answers. Waits at
// most a few seconds.
TResult<std::string> AskWebRemote(const std::string& socket, const std::string& request);

// Whether `a` and `b` are equal, in time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace tunorra
