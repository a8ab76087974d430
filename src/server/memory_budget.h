// A budget of bytes for the work in flight: every inflation of a page that is
// not kept, and every copy made of a page for one response, reserves its
// bytes before it starts and holds them until the response has been sent.
// With the page cache's bound it bounds the server's memory, however many
// requests come at once and whatever their pages inflate to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace ebook::server {

// The budget stayed full for as long as a request may wait: answered 503.
class ServerBusy : public std::runtime_error {
 public:
  ServerBusy() : std::runtime_error("The server is busy with other pages; try again.") {}
  explicit ServerBusy(const std::string& what) : std::runtime_error(what) {}
};

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t capacity) : capacity_(capacity) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Bytes taken from the budget; given back when it ends (or earlier).
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept { *this = std::move(other); }
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { Release(); }

    size_t bytes() const { return bytes_; }
    // Gives back what is held above `bytes` (nothing when it holds less).
    void ShrinkTo(size_t bytes);
    void Release() { ShrinkTo(0); }

   private:
    friend class MemoryBudget;
    Reservation(MemoryBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  // Takes `bytes` once they are free, waiting at most `wait`; nullopt when
  // they did not come free in time. A request for more than the capacity
  // takes the whole budget, once it is all free: one such page is served at
  // a time.
  std::optional<Reservation> TryReserve(size_t bytes, std::chrono::milliseconds wait);
  // The same, raising ServerBusy when the wait ends.
  Reservation Reserve(size_t bytes, std::chrono::milliseconds wait);
  // Ends every wait at once, and every later one before it begins: the
  // server stops.
  void Stop();

  size_t capacity() const { return capacity_; }
  size_t in_use() const;
  // The most ever held at once.
  size_t peak() const;

 private:
  void GiveBack(size_t bytes);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  size_t used_ = 0;
  size_t peak_ = 0;
  bool stopped_ = false;
};

}  // namespace ebook::server
