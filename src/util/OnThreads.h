#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <utility>
#include <vector>

namespace tunorra {

// Runs `work(k)` for each k in [0, n) (nothing when n is 0): k = 0 on the calling thread, the others each on a thread
// of its own, and returns once all are done. What one of them threw is thrown here (the first thrown, by k), after all
// are done. For work split into a few large parts that touch nothing in common but what they only read.
template <typename TWork>
void OnThreads(size_t n, TWork&& work) {
  if (n == 0) {
    return;
  }
  std::vector<std::future<void>> others;
  others.reserve(n);
  std::exception_ptr failed;
  try {
    for (size_t k = 1; k < n; ++k) {
      others.push_back(std::async(std::launch::async, [&work, k] { work(k); }));
    }
    work(0);
  } catch (...) {
    failed = std::current_exception();
  }
  for (std::future<void>& f : others) {
    try {
      f.get();
    } catch (...) {
      if (!failed) {
        failed = std::current_exception();
      }
    }
  }
  if (failed) {
    std::rethrow_exception(failed);
  }
}

}  // namespace tunorra
