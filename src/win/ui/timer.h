// A window-message timer: OnTimer runs, on the user-interface thread, whenever
// messages are being dispatched and the interval has passed (Application::Run,
// ProcessMessages, modal loops and message boxes all dispatch it).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "win/ui/control.h"

namespace ebook::ui {

class Timer : public Component {
 public:
  explicit Timer(std::string name);
  ~Timer() override;

  // Milliseconds, unsigned; 0 never fires. Changing it restarts the count.
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);
  // Enabled by default (as a new timer is), with an interval of 1000 ms.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);

  std::function<void()> OnTimer;

  // Called by the application when the timer's message arrives.
  void Tick();

 private:
  void Update();
  uint32_t interval_ = 1000;
  bool enabled_ = true;
  UINT_PTR id_ = 0;
};

}  // namespace ebook::ui
