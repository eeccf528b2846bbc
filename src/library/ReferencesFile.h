#pragma once

#include <stdexcept>
#include <string>

#include "library/Lists.h"

namespace tunorra {

// The 101 bytes every references file begins with.
extern const std::string ReferencesHeader;

// A references file that ends before what it announces. what() is "Stream read error".
class EReadError : public std::runtime_error {
 public:
  EReadError() : std::runtime_error("Stream read error") {}
};

// Reads the references file at `path` into `list` (normally still empty), merging and ordering by AddEntry and
// giving each stored entry its stored reference. Returns true when records were read, so that the caller refills
// its view; false, with nothing added, for a missing or unopenable file, another header, or an entry count of 0 or
// less. A file cut short, or a length (negative, or more than the rest of the file holds) that the file cannot
// satisfy, throws EReadError before anything of that length is allocated; the entries read before it stay in
// `list`.
//
// Walks and adds to `list` without locking it: a caller sharing the list holds its Mutex().
bool LoadReferences(TLists& list, const std::string& path);

// The whole list in the file format: header, count, one record per entry in list order. Moves the cursor.
std::string EncodeReferences(TLists& list);

// Writes EncodeReferences(list) to `path`, replacing the old file only once the new one is complete. On failure
// the old file is untouched, `error` gets a one-line reason and the result is false.
bool SaveReferences(TLists& list, const std::string& path, std::string* error = nullptr);

}  // namespace tunorra
