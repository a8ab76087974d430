// serve: the book to any browser, through the book server.
#ifdef EBOOK_WITH_SERVE

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "core/book_image.h"
#include "server/book_server.h"
#include "tool/command.h"
#include "tool/console_text.h"

#ifdef _WIN32
#include <windows.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ebook::tool {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_stopped{false};
extern "C" void OnInterrupt(int) { g_interrupted = true; }

#ifdef _WIN32
// Windows asks a console program to stop through its console's control
// handler, on a thread of its own: Ctrl+C, Ctrl+Break, and the console window
// being closed (or the user logging off), after which the process ends as soon
// as the handler returns. So the handler waits, within the few seconds Windows
// allows, until the server has stopped.
BOOL WINAPI OnConsoleControl(DWORD event) {
  g_interrupted = true;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    for (int i = 0; i < 40 && !g_stopped; ++i) Sleep(100);
  return TRUE;
}
#endif

void CatchStopRequests() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  std::signal(SIGINT, OnInterrupt);
#endif
  std::signal(SIGTERM, OnInterrupt);
}

int ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError{"--port needs a number from 0 to 65535"};
  const int port = std::stoi(text);
  if (port > 65535) throw UsageError{"--port needs a number from 0 to 65535"};
  return port;
}

// glibc's malloc keeps freed blocks below its mmap threshold in the arena of
// the thread that freed them, and raises that threshold to the largest block
// freed (up to 32 MiB): with dozens of threads inflating pages, arenas held
// hundreds of megabytes that nothing used. A fixed threshold gives every
// block of a megabyte or more back to the system when it is freed, so the
// process holds what the server's budget and cache count.
void ReturnLargeBlocksToTheSystem() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

int Serve(const Invocation& inv) {
  ReturnLargeBlocksToTheSystem();
  std::vector<std::string> args = inv.args;
  server::ServerOptions options;
  std::string value;
  if (TakeOption(args, "--port", value)) options.port = ParsePort(value);
  if (TakeOption(args, "--bind", value)) options.bind = value;
  ExpectArgs(args, 1);
  server::BookServer server(BookImage::FromFile(PathFromArgument(args.at(0))), options);
  // Ready for Ctrl+C before anyone can know the address: the line below is
  // what a script waits for, and a stop asked for right after it must work.
  CatchStopRequests();
  const int port = server.Start();

  const std::string host = options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
  if (server.listens_on_all_addresses())
    std::fprintf(stderr, "warning: listening on every address: the book is visible to the local network\n");
  PrintShownLine("serving " + Shown(server.title(), inv.raw) + " at http://" + host + ":" + std::to_string(port) + "/");
  std::fflush(stdout);

  while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  g_stopped = true;
  std::fprintf(stderr, "stopped\n");
  return 0;
}

EBOOK_TOOL_COMMAND("serve", "serve BOOK [--port N] [--bind ADDR]",
                   "serves the book to a browser with a web reader, on 127.0.0.1:8080 (or the next free port) "
                   "until Ctrl+C; --port 0 lets the system choose, --bind 0.0.0.0 shows it to the local network",
                   Serve);

}  // namespace
}  // namespace ebook::tool

#endif  // EBOOK_WITH_SERVE
