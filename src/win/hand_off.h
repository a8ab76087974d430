// The hand-off: a reader named "temp0a0.exe" replaces its target with its own
// image and starts it with "deltemp", which deletes the copy; and Delay, the
// message-processing wait that the retries and the folder removal use.
//
// HandOff() is the reader's first step: the program entry must call it
// before anything else of the program and before OleInitialize.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/book_image.h"

namespace ebook::win {

// The module's initialisation; call it first in the program entry, before
// OleInitialize and before anything else of the program. It sets the current
// directory to the executable's folder (in every process); with the first
// command-line argument "deltemp" it deletes "temp0a0.exe" from that folder;
// when this executable is named "temp0a0.exe" (any letter case) and has a
// first argument T other than "deltemp", it writes its own image to a new file
// beside T, moves that over T once T can be replaced (MoveFileExW, replacing
// and writing through), starts T with "deltemp" (SW_SHOW) and posts a quit
// request (Application::Terminate), so that the message loop ends as soon as
// it runs. T is taken from the UTF-16 command line and used as it is, so any
// file name works.
// Each deletion and the move are retried every 10 ms, for at most about 30
// seconds. An error (a target that cannot be written beside or replaced, an
// image that cannot be read) is shown in a message box and ends the process
// with exit code 1; the old target is then left as it was.
void HandOff();

// Starts the hand-off's target with the argument "deltemp".
using TargetStarter = std::function<void(const std::wstring& target)>;
// ShellExecuteW(no owner, "open", target, "deltemp", no folder, SW_SHOW); the
// result is not examined.
void StartTargetWithCleanup(const std::wstring& target);

// Writes `bytes` to an open, new file; raises FileError when the system
// refuses (a full disk). The hand-off's writer; tests may pass another.
using ImageWriter = std::function<void(HANDLE file, std::string_view bytes)>;
void WriteAllBytes(HANDLE file, std::string_view bytes);

// The hand-off's work after the current directory is set, with the process's
// values supplied: runs it as if this executable were `executable_path`
// started with `first_argument` (empty for none), writing `image` over the
// target with `write` and starting it with `start_target`. Returns true when
// the process must quit (HandOff then posts the quit request). Errors
// propagate as FileError, with paths in UTF-8 (the target cannot be written
// beside or replaced within the bound); the target is then as it was.
bool RunHandOffFor(const std::wstring& executable_path, const std::wstring& first_argument, const BookImage& image,
                   int max_attempts, const TargetStarter& start_target = StartTargetWithCleanup,
                   const ImageWriter& write = WriteAllBytes);

// Deletes `path`, retrying every 10 ms while the file exists, clearing its
// read-only attribute after each failure, up to `max_attempts` attempts.
// True when the file was deleted or is not there.
bool DeleteFileWithRetry(const std::wstring& path, int max_attempts);

// Waits `ms` milliseconds while processing the application's window messages
// (it spins; it does not sleep). The end time is the tick count plus `ms` as a
// signed 32-bit value: when that is negative (after about 24.86 days of system
// up-time) it returns at once without processing anything. A quit request
// (the application's terminated flag) ends the wait at once.
void Delay(int ms);
// Delay's end time from the tick count at its start: (tick + ms) as a signed
// 32-bit value; negative means Delay returns at once.
int32_t DelayEndTime(uint32_t tick, int ms);

}  // namespace ebook::win
