/*
 * Keeps an application timer running only while it is enabled and its interval is nonzero. Each
 * setting change goes through Update, which stops the old timer and starts a new one.
 */
#include "win/ui/timer.h"

#include "win/ui/application.h"

namespace ebook::ui {

Timer::Timer(std::string name) : Component(std::move(name)) { Update(); }

Timer::~Timer() { Application::Get().StopTimer(id_); }

void Timer::SetInterval(uint32_t ms) {
  interval_ = ms;
  Update();
}

void Timer::SetEnabled(bool v) {
  enabled_ = v;
  Update();
}

void Timer::Update() {
  auto& app = Application::Get();
  app.StopTimer(id_);
  id_ = 0;
  if (enabled_ && interval_ != 0) id_ = app.StartTimer(this, interval_);
}

void Timer::Tick() { FireEvent(OnTimer); }

}  // namespace ebook::ui
