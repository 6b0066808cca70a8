#include "snapshot_source.hpp"

#include "title_text.hpp"

bool SnapshotSource::AddWindow(std::string_view title, bool in_front) {
  if (windows_.size() >= kMaxWindows) return false;
  Window& window = windows_.emplace_back();
  ReportableTitle(title, TitleEncoding::kUtf8, window.title);
  window.in_front = in_front;
  return true;
}

void SnapshotSource::SetIdleMilliseconds(std::uint32_t idle_ms) {
  knows_idle_ = true;
  idle_ms_ = idle_ms;
}

bool SnapshotSource::IdleMilliseconds(std::uint32_t& idle_ms) {
  if (knows_idle_) idle_ms = idle_ms_;
  return knows_idle_;
}

void SnapshotSource::VisitWindows(WindowVisitor& visitor) {
  // Handles are positions counted from 1: the null handle stays free.
  std::uintptr_t front = 0;
  for (std::size_t i = 0; i < windows_.size() && front == 0; ++i) {
    if (windows_[i].in_front) front = i + 1;
  }
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    if (!visitor.Visit({i + 1, true, windows_[i].title, front})) return;
  }
}
