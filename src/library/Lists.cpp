#include "library/Lists.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tunorra {
namespace {

constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - ('a' - 'A') : i);
  }
  return table;
}
constexpr auto kFold = MakeFoldTable();

inline unsigned char Fold(char c) {
  return kFold[static_cast<unsigned char>(c)];
}

}  // namespace

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  // Library names share long beginnings; skip equal runs eight bytes at a time and fold only where they differ.
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      break;
    }
  }
  for (; i < n; ++i) {
    const int d = int(Fold(a[i])) - int(Fold(b[i]));
    if (d != 0) {
      return d;
    }
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string_view StripLeadingThe(std::string_view name) {
  if (name.size() >= 4 && Fold(name[0]) == 'T' && Fold(name[1]) == 'H' && Fold(name[2]) == 'E' && name[3] == ' ') {
    return name.substr(4);
  }
  return name;
}

TLists::TLists() : Index_(TKeyLess{this}), LastStored_(Index_.end()) {}

TLists::~TLists() = default;

void TLists::Clear() {
  Index_.clear();
  LastStored_ = Index_.end();
  Storage_.clear();
  Head_ = nullptr;
  Cursor_ = nullptr;
  SavedCursor_ = nullptr;
  EntryCount_ = 0;
}

void TLists::SetOptions(int32_t merge, int32_t mode) {
  MergeByPrefix_ = merge == 1 ? 1 : 0;
  PrefixMode_ = mode == 1 ? 1 : 0;
}

std::string_view TLists::KeyOf(std::string_view name) const {
  return IgnoreThe_ == 1 ? StripLeadingThe(name) : name;
}

std::string TLists::SortKey(std::string_view name) const {
  return std::string(KeyOf(name));
}

bool TLists::PrefixMatches(std::string_view a, std::string_view b) const {
  const size_t m = std::min(a.size(), b.size());
  const bool agree = CompareText(a.substr(0, m), b.substr(0, m)) == 0;
  return PrefixMode_ == 1 ? !agree : agree;
}

bool TLists::TKeyLess::operator()(const Block* a, const Block* b) const {
  return CompareText(Owner->KeyOf(a->Name), Owner->KeyOf(b->Name)) < 0;
}
bool TLists::TKeyLess::operator()(const Block* a, std::string_view key) const {
  return CompareText(Owner->KeyOf(a->Name), key) < 0;
}
bool TLists::TKeyLess::operator()(std::string_view key, const Block* b) const {
  return CompareText(key, Owner->KeyOf(b->Name)) < 0;
}

Block* TLists::AddEntry(std::string_view name, std::string_view path, TEntryKind kind) {
  const std::string_view key = KeyOf(name);
  const bool prefixMerging = MergeByPrefix_ == 1;

  auto store = [&]() -> Block* {
    Block& e = Storage_.emplace_back();
    e.Name.assign(name);
    e.Path.assign(path);
    e.Kind = kind;
    ++EntryCount_;
    return &e;
  };

  if (Head_ == nullptr) {
    Block* e = store();
    Head_ = e;
    Cursor_ = e;
    LastStored_ = Index_.insert(e).first;
    return e;
  }

  // The entry the new one merges into or follows: the last whose key does not order after the new key. A name
  // ordering before the head goes in front, unless prefix merging lets it through to the head.
  Block* p;
  auto after = Index_.end();  // the index position after p
  if (CompareText(key, KeyOf(Head_->Name)) < 0) {
    if (!(prefixMerging && PrefixMatches(name, Head_->Name))) {
      Block* e = store();
      e->Next = Head_;
      Head_ = e;
      Cursor_ = e;
      LastStored_ = Index_.insert(Index_.begin(), e);
      return e;
    }
    p = Head_;
    after = std::next(Index_.begin());
  } else if (LastStored_ != Index_.end() && CompareText(key, KeyOf((*LastStored_)->Name)) >= 0 &&
             (std::next(LastStored_) == Index_.end() || CompareText(key, KeyOf((*std::next(LastStored_))->Name)) < 0)) {
    // A scan adds names in ascending order, so the place is most often right after the entry stored last.
    p = *LastStored_;
    after = std::next(LastStored_);
  } else {
    after = Index_.upper_bound(key);
    p = *std::prev(after);  // the head does not order after key, so there is one
  }

  if (CompareText(key, KeyOf(p->Name)) == 0 || (prefixMerging && PrefixMatches(name, p->Name))) {
    // A name that differs only in letter case has an equal key, so renaming keeps the index in order.
    if (CompareText(name, p->Name) == 0) {
      p->Name.assign(name);
    }
    p->Path.assign(path);
    return p;
  }

  Block* e = store();
  e->Next = p->Next;
  p->Next = e;
  Cursor_ = e;
  LastStored_ = Index_.insert(after, e);
  return e;
}

bool TLists::ReadFirst(std::string& name, std::string& path, TEntryKind& kind) {
  Cursor_ = Head_;
  return CopyCurrent(&name, &path, &kind);
}

bool TLists::ReadNext(std::string& name, std::string& path, TEntryKind& kind) {
  StepCursor();
  return CopyCurrent(&name, &path, &kind);
}

bool TLists::ReadNextName(std::string& name) {
  StepCursor();
  return CopyCurrent(&name, nullptr, nullptr);
}

void TLists::StepCursor() {
  if (Cursor_ != nullptr) {
    Cursor_ = Cursor_->Next;
  }
}

bool TLists::CopyCurrent(std::string* name, std::string* path, TEntryKind* kind) const {
  if (Cursor_ == nullptr) {
    return false;  // the outputs stay as they were
  }
  *name = Cursor_->Name;
  if (path != nullptr) {
    *path = Cursor_->Path;
    *kind = Cursor_->Kind;
  }
  return true;
}

bool TLists::GotoFirst() {
  Cursor_ = Head_;
  return Cursor_ != nullptr;
}

bool TLists::GotoNext() {
  if (Cursor_ != nullptr && Cursor_->Next != nullptr) {
    Cursor_ = Cursor_->Next;
    return true;
  }
  return false;
}

void TLists::GetCurrentInfo(int32_t& reference, TEntryKind& kind) const {
  if (Cursor_ == nullptr) {
    reference = 0;
    kind = ekTrack;
    return;
  }
  reference = Cursor_->Reference;
  kind = Cursor_->Kind;
}

void TLists::SetCurrentReference(int32_t reference) {
  if (Cursor_ != nullptr) {
    Cursor_->Reference = reference;
  }
}

}  // namespace tunorra
