#pragma once

#include <cstdint>

#include "library/Lists.h"

// What several benchmarks make their libraries with.
namespace tunorra::bench {

// Numbers the list as a scan of an empty library does: in list order, every album on a new hundred.
inline void NumberAsAFirstScan(TLists& list) {
  int32_t counter = 10001;
  if (!list.GotoFirst()) {
    return;
  }
  do {
    int32_t reference = 0;
    TEntryKind kind = ekTrack;
    list.GetCurrentInfo(reference, kind);
    if (kind == ekAlbum) {
      counter = (counter + 99) / 100 * 100;
    }
    list.SetCurrentReference(counter++);
  } while (list.GotoNext());
}

}  // namespace tunorra::bench
