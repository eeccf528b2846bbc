#pragma once

#include <cstddef>
#include <cstdint>

// The entry point each fuzz target defines, called by libFuzzer or by the replay program over a corpus.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
