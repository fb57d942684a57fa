// The progress of a conversion on the terminal, for conversions that take more than a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quillon::cli {

// A line a page on the terminal, the current one rewritten as the page goes on; nothing for a
// conversion done within a second.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {}
  ~Progress() { Finish(); }
  void Update(int page, std::size_t pages, std::int64_t done, std::int64_t total) {
    if (!shown_) return;
    if (!drawn_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    if (page == page_ && percent == percent_) return;
    // The page before stays on its own line.
    if (page != page_ && drawn_) std::fputc('\n', stderr);
    page_ = page;
    percent_ = percent;
    if (pages > 0) {
      // Pages of the document, done of all: a long page may make several fax pages.
      std::fprintf(stderr, "\rconverting: page %d, %lld of %zu done", page, static_cast<long long>(done), pages);
    } else {
      std::fprintf(stderr, "\rconverting: page %d, %3d%%", page, percent);
    }
    std::fflush(stderr);
    drawn_ = true;
  }
  void Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
  int page_ = -1;
  int percent_ = -1;
};

}  // namespace quillon::cli
