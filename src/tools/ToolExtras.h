#pragma once

#include <memory>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "player/Volume.h"
#include "util/Result.h"

namespace tunorra {

// The two parts of the command-line tool that stand on big libraries: the catalogue's PDF (Qt's GUI module) and
// the master volume (libpulse). Only `catalogue`, and a `play` that launched the player, need them, so the tool
// does not load them at its start: a `list` or a `play` into a running MPD starts in the time of a small program.
struct rToolExtras {
  TResult<std::string> (*MakeCatalogue)(const std::vector<Block>& entries, const rCatalogueOptions& options,
                                        const TCatalogueProgress& progress);
  // The master volume, unavailable when no sound server answers.
  std::unique_ptr<TVolume> (*CreateMasterVolume)();
};

// The extras, reached on the first call: linked into the program (tests), or loaded from the module
// `libtunorra-library-extras.so` installed beside the tool (the tool itself); a failure says why the module cannot
// be loaded. Never null on success.
TResult<const rToolExtras*> ToolExtras();

}  // namespace tunorra

// The module's one entry point.
extern "C" const tunorra::rToolExtras* TunorraToolExtras();
