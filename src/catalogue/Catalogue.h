#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Lists.h"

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

// Lays out the catalogue of `entries`, renders it to a PDF in memory and writes that to `path` with
// WriteFileAtomically, so that an old catalogue is replaced only by a complete new one. On failure (no DejaVu font,
// the file cannot be written) `error` gets a one-line reason, nothing is left at `path` that was not there, and the
// result is false.
//
// Needs a QGuiApplication. When the process has no Qt application object at all, one is made for the call on the
// offscreen platform, so no display is needed; a process with a QCoreApplication that is not a QGuiApplication gets
// an error. Call on the thread that owns (or would own) the application object.
bool WriteCatalogue(const std::vector<Block>& entries, const rCatalogueOptions& options, const std::string& path,
                    std::string* error = nullptr, const TCatalogueProgress& progress = {});

}  // namespace tunorra
