// serve: the book to any browser, through the book server.
#ifdef EBOOK_WITH_SERVE

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/book_image.h"
#include "core/errors.h"
#include "server/book_server.h"
#ifdef EBOOK_WITH_LIBRARY
#include "library/library_server.h"
#endif
#ifdef EBOOK_WITH_INDEX
#include "index/book_index.h"
#include "index/index_search.h"
#endif
#include "core/new_files.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/network_addresses.h"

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
constexpr std::chrono::milliseconds kStopDeadline{800};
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

size_t ParseCacheMegabytes(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(text) < 16)
    throw UsageError{"--cache-mb needs a number of megabytes from 16 to 999999"};
  return static_cast<size_t>(std::stoul(text)) << 20;
}

// Serves until Ctrl+C; `what` says, once the server has started, what the
// address line says is served.
template <typename Server>
int ServeUntilStopped(Server& server, const server::ServerOptions& options, const std::function<std::string()>& what,
                      const std::string& warning_what) {
  // Ready for Ctrl+C before anyone can know the address: the line below is
  // what a script waits for, and a stop asked for right after it must work.
  CatchStopRequests();
  int port = 0;
  try {
    port = server.Start();
  } catch (const std::runtime_error& e) {
    throw CannotWork(e.what());
  }
  const bool everywhere = server.listens_on_all_addresses();
  const bool v6 = options.bind.find(':') != std::string::npos;
  // Every address: this machine's browser opens the loopback one, and the
  // network's browsers the machine's own addresses (no browser opens 0.0.0.0).
  const std::string host = everywhere ? (v6 ? "[::1]" : "127.0.0.1") : v6 ? "[" + options.bind + "]" : options.bind;
  const std::string tail = ":" + std::to_string(port) + options.url_root + "/";
  if (everywhere)
    std::fprintf(stderr, "warning: listening on every address: %s visible to the local network\n",
                 warning_what.c_str());
  PrintShownLine("serving " + what() + " at http://" + host + tail);
  if (everywhere) {
    std::string line = "on the network:";
    for (const std::string& address : NetworkAddresses(v6)) line += " http://" + address + tail;
    PrintShownLine(line == "on the network:"
                       ? line + " no address of this machine found (port " + std::to_string(port) + ")"
                       : line);
  }
  std::fflush(stdout);

  while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A stop within a second whatever the server is doing: every wait gives
  // way to it, and work that cannot (one page being converted) is not waited
  // for past the deadline; the process ends without it.
  std::thread([] {
    std::this_thread::sleep_for(kStopDeadline);
    if (g_stopped) return;
    std::fprintf(stderr, "stopped, work in progress cut short\n");
    std::fflush(stderr);
    std::_Exit(0);
  }).detach();
  server.Stop();
  g_stopped = true;
  std::fprintf(stderr, "stopped\n");
  return 0;
}

int Serve(const Invocation& inv) {
  ReturnLargeBlocksToTheSystem();
  std::vector<std::string> args = inv.args;
  server::ServerOptions options;
  std::string value;
  if (TakeOption(args, "--port", value)) options.port = ParsePort(value);
  if (TakeOption(args, "--bind", value)) options.bind = value;
  if (TakeOption(args, "--cache-mb", value)) options.cache_bytes = ParseCacheMegabytes(value);
  if (TakeOption(args, "--url-root", value)) {
    if (value == "/") value.clear();
    if (!server::ValidUrlRoot(value))
      throw UsageError{"--url-root needs a path such as /books (letters, digits and -._~ between slashes)"};
    options.url_root = value;
  }
  while (TakeOption(args, "--allow-host", value)) {
    if (value.empty() || value.find_first_of(" /:@") != std::string::npos)
      throw UsageError{"--allow-host needs a host name such as books.example.org"};
    options.allowed_hosts.push_back(value);
  }
  std::vector<std::string> remotes;
  while (TakeOption(args, "--search-remote", value)) remotes.push_back(value);
  [[maybe_unused]] std::filesystem::path index_folder;
#ifdef EBOOK_WITH_INDEX
  if (TakeOption(args, "--index-dir", value)) {
    if (value.empty()) throw UsageError{"--index-dir needs a folder"};
    index_folder = PathFromArgument(value);
  } else {
    index_folder = index::DefaultIndexFolder();
  }
#endif
  if (args.empty()) throw UsageError{"serve needs a book or a folder of books"};
  std::vector<std::filesystem::path> paths;
  for (const std::string& arg : args) {
    if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') throw UsageError{"unknown option " + arg};
    paths.push_back(PathFromArgument(arg));
  }
  std::error_code error;
  if (paths.size() == 1 && !std::filesystem::is_directory(paths[0], error)) {
    if (!remotes.empty() && std::filesystem::exists(paths[0], error))
      throw UsageError{"--search-remote joins a library's search: serve a folder"};
    BookImage book = OpenBook(args[0]);
#ifdef EBOOK_WITH_INDEX
    // The book's index, when `index` or a library made one, spares its
    // search the pages that cannot hold the query.
    std::shared_ptr<index::IndexSearcher> searcher;
    if (!index_folder.empty() && index::HasIndex(index_folder, book.Fingerprint()))
      searcher = std::make_shared<index::IndexSearcher>(
          std::vector<std::filesystem::path>{index::IndexPath(index_folder, book.Fingerprint())});
#endif
    server::BookServer server(std::move(book), options);
#ifdef EBOOK_WITH_INDEX
    if (searcher && searcher->failed().empty())
      server.UseIndex([searcher](std::string_view lowered) { return searcher->PagesThatMayHold(lowered).at(0); });
#endif
    return ServeUntilStopped(
        server, options, [&] { return Shown(GbkText(server.title()), inv.raw); }, "the book is");
  }
#ifdef EBOOK_WITH_LIBRARY
  // Among several paths, one that names nothing is taken as a mistyped argument.
  for (size_t i = 0; i < paths.size(); ++i)
    if (!std::filesystem::exists(paths[i], error)) {
      if (paths.size() > 1) throw UsageError{"no book or folder " + args[i]};
      throw FileError::CannotOpen(MessagePath(paths[i].native()));
    }
  library::LibraryOptions library;
  library.index_folder = index_folder;
  library.report_indexing = true;
  if (remotes.size() > library::kMostSearchRemotes)
    throw UsageError{"--search-remote: at most " + std::to_string(library::kMostSearchRemotes) + " remote libraries"};
  for (const std::string& remote : remotes) try {
      library.search_remotes.push_back(library::ParseSearchRemote(remote));
    } catch (const std::invalid_argument& e) {
      throw UsageError{e.what()};
    }
  library::LibraryServer server(paths, options, library);
  return ServeUntilStopped(
      server, options,
      [&] {
        const size_t n = server.books_found();
        return std::to_string(n) + (n == 1 ? " book" : " books");
      },
      "the books are");
#else
  throw UsageError{"this build serves one book at a time"};
#endif
}

EBOOK_TOOL_COMMAND("serve",
                   "serve BOOK|FOLDER... [--port N] [--bind ADDR] [--url-root /PREFIX] [--allow-host NAME]... "
                   "[--cache-mb N] [--index-dir DIR] [--search-remote http://HOST:PORT[/ROOT]]...",
                   "serves the book to a browser with a web reader, on 127.0.0.1:8080 (or the next free port) "
                   "until Ctrl+C; several books or a folder (walked to any depth) become a library with an OPDS "
                   "catalog at /opds; --port 0 lets the system choose, --bind 0.0.0.0 shows it to the local "
                   "network, --url-root serves below a prefix for a reverse proxy, --allow-host answers to its "
                   "name, --cache-mb bounds the open books and their pages (512); a library indexes its books in the "
                   "background in DIR (the user's cache folder by default; see index) and searches them ranked; "
                   "a single book's search reads only the pages its index in DIR says may hold the words; "
                   "--search-remote (up to 8) merges another library's search into this one's (see docs/deploy.md)",
                   Serve);

}  // namespace
}  // namespace ebook::tool

#endif  // EBOOK_WITH_SERVE
