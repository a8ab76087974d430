/*
 * Tracks bytes reserved against a fixed capacity under one mutex. TryReserve waits on a condition
 * variable until enough bytes are free. A Reservation returns its bytes through GiveBack when
 * shrunk, overwritten or destroyed, and each return wakes all waiters. Stop sets a flag that ends
 * current and later waits.
 */
#include "server/memory_budget.h"

#include <algorithm>
#include <utility>

namespace ebook::server {

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryBudget::Reservation::ShrinkTo(size_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->GiveBack(bytes_ - bytes);
  bytes_ = bytes;
}

std::optional<MemoryBudget::Reservation> MemoryBudget::TryReserve(size_t bytes, std::chrono::milliseconds wait) {
  // Clamping lets an oversized request go ahead once used_ reaches zero, rather than waiting
  // forever.
  bytes = std::min(bytes, capacity_);
  std::unique_lock lock(mutex_);
  // The predicate is also true on stop, so stopped_ is checked again after a wait that succeeds.
  if (!freed_.wait_for(lock, wait, [&] { return stopped_ || capacity_ - used_ >= bytes; }) || stopped_)
    return std::nullopt;
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  return Reservation(this, bytes);
}

MemoryBudget::Reservation MemoryBudget::Reserve(size_t bytes, std::chrono::milliseconds wait) {
  std::optional<Reservation> held = TryReserve(bytes, wait);
  if (!held) throw ServerBusy();
  return std::move(*held);
}

void MemoryBudget::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  freed_.notify_all();
}

size_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

size_t MemoryBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void MemoryBudget::GiveBack(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

}  // namespace ebook::server
