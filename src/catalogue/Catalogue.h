#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Lists.h"
#include "util/Result.h"

// The printed catalogue of the library: a book in reference order with an index of names, or jukebox title strips,
// as a PDF. This header is free of Qt so that the command-line tool needs none of it; the layout itself lives in
// CatalogueLayout.h.
namespace tunorra {

enum class TCatalogueStyle { Book, Strips };
enum class TCataloguePaper { A4, Letter };

struct rCatalogueOptions {
  TCatalogueStyle Style = TCatalogueStyle::Book;
  TCataloguePaper Paper = TCataloguePaper::A4;
};

// Told now and then how far a long catalogue has come: `done` of `total` `what` (e.g. "entries laid out").
using TCatalogueProgress = std::function<void(std::string_view what, int64_t done, int64_t total)>;

// Lays out the catalogue of `entries` and renders it, in memory, as a PDF document with its fonts embedded, ready
// to be written in one piece (WriteFileAtomically), so that an old catalogue is only ever replaced by a complete
// new one. A one-line reason on failure (no DejaVu font).
//
// Needs a QGuiApplication. When the process has no Qt application object at all, one is made for the call on the
// offscreen platform, so no display is needed; a process with a QCoreApplication that is not a QGuiApplication gets
// an error. Call on the thread that owns (or would own) the application object.
TResult<std::string> MakeCatalogue(const std::vector<Block>& entries, const rCatalogueOptions& options,
                                   const TCatalogueProgress& progress = {});

}  // namespace tunorra
