#include "util/TextHash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tunorra {
namespace {

// The tables keep the low bits of the hash: a path that differs from another in any one byte (a folder's number, a
// letter's case, the last byte of an odd length), or by a byte more or less, lands elsewhere there.
TEST(TextHash, EveryByteAndTheLengthWeighOnTheLowBits) {
  const std::string path = "/home/user/Music/Nova Lights/Midnight Echo (Deluxe Edition)/CD2/";
  std::set<uint32_t> seen{uint32_t(TextHash(path))};
  for (size_t i = 0; i < path.size(); ++i) {
    std::string other = path;
    other[i] = char(other[i] ^ 0x20);
    EXPECT_TRUE(seen.insert(uint32_t(TextHash(other))).second) << "byte " << i;
  }
  for (size_t n = 0; n < path.size(); ++n) {
    EXPECT_TRUE(seen.insert(uint32_t(TextHash(std::string_view(path).substr(0, n)))).second) << "length " << n;
  }
  EXPECT_TRUE(seen.insert(uint32_t(TextHash(path + '\0'))).second);
  EXPECT_EQ(TextHash(path), TextHash(std::string(path)));  // the bytes alone count, not where they lie
}

// A library's folders differ in a number or a name near their end: their low bits spread over a table as evenly as
// chance would, with no slot of a half-full table taking many more than its share.
TEST(TextHash, FoldersOfALibrarySpreadOverATable) {
  constexpr size_t kSlots = size_t(1) << 16;
  std::vector<int> load(kSlots);
  for (int artist = 0; artist < 1000; ++artist) {
    for (int album = 0; album < 32; ++album) {
      const std::string folder =
          "/srv/music/Artist " + std::to_string(artist) + "/Album " + std::to_string(album) + "/";
      ++load[TextHash(folder) & (kSlots - 1)];
    }
  }
  int busiest = 0;
  for (int n : load) {
    busiest = std::max(busiest, n);
  }
  EXPECT_LE(busiest, 8);  // 32,000 paths in 65,536 slots: a fair spread puts at most six or seven in one
}

}  // namespace
}  // namespace tunorra
