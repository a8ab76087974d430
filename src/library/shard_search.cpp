/*
 * Merges one page of search results from several shards, the local library and remote ones, into a
 * single answer. Results are interleaved by rank: turn t takes each shard's t-th result in shard
 * order, so the merged list is result 0 of every shard, then result 1 of every shard still going,
 * and so on. MergedAnswer first reads each shard's page 1 in parallel to learn its total, asks
 * MergedSlice which shard ranks fall on the page asked for, reads the further pages those ranks
 * need, and writes the merged JSON with any failed shards listed. ParseSearchRemote turns a
 * command-line address into a SearchRemote, and AskRemote fetches one page of a remote's own
 * results.
 */
#include "library/shard_search.h"

#include <httplib.h>

#include <algorithm>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/text.h"
#include "server/server_front.h"

namespace ebook::library {

using json = nlohmann::ordered_json;  // the fields in the order they are written

namespace {

constexpr time_t kConnectSeconds = 3;
constexpr time_t kReadSeconds = 5;
// A total beyond any library's: what a remote claims is bounded so that
// sums and turns cannot overflow.
constexpr uint64_t kMostTotal = uint64_t{1} << 40;

// A shard's page as read: its total, and its results by rank.
struct ShardPage {
  uint64_t total = 0;
  uint64_t not_indexed = 0;
  bool estimated = false;
  // The page's results, kept in the order the shard ranked them.
  json results;
};

// Throws std::runtime_error for what is not a search answer.
ShardPage ReadAnswer(const std::string& body) {
  // Parsing without exceptions gives a discarded value on bad JSON, which the object check below
  // rejects.
  const json answer = json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("total") || !answer.at("total").is_number_unsigned() ||
      !answer.contains("results") || !answer.at("results").is_array())
    throw std::runtime_error("not a search answer");
  // Ranks are turned into page numbers with this side's page size; a shard paging by another size
  // would put results at the wrong ranks.
  if (answer.contains("pageSize") && answer.at("pageSize") != LibrarySearch::kPageSize)
    throw std::runtime_error("pages of another size");
  ShardPage page;
  page.total = std::min(answer.at("total").get<uint64_t>(), kMostTotal);
  page.estimated = answer.contains("estimated") && answer.at("estimated") == true;
  if (answer.contains("notIndexed") && answer.at("notIndexed").is_number_unsigned())
    page.not_indexed = std::min(answer.at("notIndexed").get<uint64_t>(), kMostTotal);
  // Every result must carry a string href, which MergedAnswer rewrites for remote shards.
  for (const json& result : answer.at("results"))
    if (!result.is_object() || !result.contains("href") || !result.at("href").is_string())
      throw std::runtime_error("a result without a link");
  page.results = answer.at("results");
  return page;
}

// What one shard gave for the page asked: the pages of its answer read so
// far, or why it gave nothing.
struct ShardState {
  std::map<size_t, ShardPage> pages;
  std::string error;

  // Each page is read at most once; after a failure the shard is not asked again, and the
  // exception's text is kept as its error.
  void Read(const SearchShard& shard, size_t page) {
    if (!error.empty() || pages.count(page)) return;
    try {
      pages[page] = ReadAnswer(shard.answer(page));
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
};

// Runs `work` for every shard at once, and waits for them all.
void ForEachShard(size_t shards, const std::function<void(size_t)>& work) {
  std::vector<std::future<void>> running;
  // Shard 0 runs on the calling thread, the others on their own threads. Each worker touches only
  // its own shard's state, so no lock is needed.
  for (size_t s = 1; s < shards; ++s) running.push_back(std::async(std::launch::async, work, s));
  if (shards) work(0);
  for (auto& one : running) one.wait();
}

// JSON text as the server writes it: "<", ">" and "&" as \u escapes (they
// only stand inside strings), bytes that are not UTF-8 replaced.
std::string Written(const json& value) {
  // Dumped without indentation and without escaping to ASCII; bytes that are not valid UTF-8 are
  // replaced rather than throwing.
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

SearchRemote ParseSearchRemote(const std::string& text) {
  const std::string scheme = "http://";
  if (text.rfind("https://", 0) == 0)
    throw std::invalid_argument("--search-remote: https is not spoken here; give the remote's http:// address");
  if (text.rfind(scheme, 0) != 0)
    throw std::invalid_argument("--search-remote needs an address such as http://192.168.1.20:8080");
  const std::string rest = text.substr(scheme.size());
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  SearchRemote remote;
  remote.root = slash == std::string::npos ? "" : rest.substr(slash);
  while (!remote.root.empty() && remote.root.back() == '/') remote.root.pop_back();
  if (!server::ValidUrlRoot(remote.root))
    throw std::invalid_argument("--search-remote: the path after the host needs letters, digits and -._~");
  std::string port;
  // A bracketed host may hold only hex digits, colons and dots, and a port after it must follow a
  // colon.
  if (!authority.empty() && authority[0] == '[') {  // [IPv6]:port
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("--search-remote: an IPv6 address needs its ]");
    remote.host = authority.substr(1, close - 1);
    if (remote.host.empty() || remote.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      throw std::invalid_argument("--search-remote: not an IPv6 address");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw std::invalid_argument("--search-remote: a port goes after a colon");
      port = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.find(':');
    remote.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    if (remote.host.empty() || !std::all_of(remote.host.begin(), remote.host.end(), HostCharacter))
      throw std::invalid_argument("--search-remote needs a host name or address");
  }
  // A colon with nothing after it is rejected. Five digits cannot overflow stoi; without a port,
  // remote.port keeps its default.
  if (!port.empty() || authority.find(':') != std::string::npos) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) == 0 || std::stoi(port) > 65535)
      throw std::invalid_argument("--search-remote: the port needs a number from 1 to 65535");
    remote.port = std::stoi(port);
  }
  // A host holding a colon is an IPv6 address and goes back inside brackets in the url.
  const std::string shown_host = remote.host.find(':') != std::string::npos ? "[" + remote.host + "]" : remote.host;
  remote.url = scheme + shown_host + ":" + std::to_string(remote.port) + remote.root;
  return remote;
}

// Asks one remote for one page of its own results and returns the body; throws on a body that is
// too large, a failed connection or any status but 200.
std::string AskRemote(const SearchRemote& remote, const LibraryQuery& query, size_t page) {
  httplib::Client client(remote.host, remote.port);
  client.set_connection_timeout(kConnectSeconds, 0);
  client.set_read_timeout(kReadSeconds, 0);
  client.set_write_timeout(kConnectSeconds, 0);
  // local=1: the remote answers from its own books, so that fronts pointed
  // at each other do not ask each other without end.
  std::string target =
      remote.root + "/api/search?local=1&q=" + PercentEscape(query.text, "-._~") + "&page=" + std::to_string(page);
  // Exact matching and the author filter are passed on only when set, so the remote searches as
  // this side was asked.
  if (query.exact) target += "&exact=1";
  if (!query.author.empty()) target += "&author=" + PercentEscape(query.author, "-._~");
  std::string body;
  bool too_large = false;
  const httplib::Result result = client.Get(target, [&](const char* data, size_t size) {
    // Returning false stops the download as soon as the body would pass the limit; the flag is
    // checked first so this is reported instead of the failed request.
    if (body.size() + size > kMostRemoteAnswerBytes) return !(too_large = true);
    body.append(data, size);
    return true;
  });
  if (too_large) throw std::runtime_error("answer larger than " + std::to_string(kMostRemoteAnswerBytes >> 20) + " MB");
  if (!result) throw std::runtime_error("no answer: " + httplib::to_string(result.error()));
  if (result->status != 200) throw std::runtime_error("HTTP status " + std::to_string(result->status));
  return body;
}

// Returns (shard, rank) pairs for merged positions offset to offset + count - 1. before(t) counts
// the slots in the first t turns. With totals {3, 1, 2}, offset 4, count 2: before(1) = 3 <= 4 <
// before(2) = 5, so low = 1 and one slot of turn 1 is skipped, giving (2, 1) and then (0, 2).
std::vector<std::pair<size_t, uint64_t>> MergedSlice(const std::vector<uint64_t>& totals, uint64_t offset,
                                                     size_t count) {
  // The slots of the first `turns` turns: each shard's results up to that rank.
  const auto before = [&](uint64_t turns) {
    uint64_t slots = 0;
    for (uint64_t total : totals) slots += std::min(total, turns);
    return slots;
  };
  const uint64_t longest = totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end());
  // The turn holding `offset`: the last whose start is at most it.
  uint64_t low = 0, high = longest;
  // Finds the largest turn whose start is at most offset. The middle is rounded up, so low always
  // moves and the loop ends. An offset past every result gives low = longest and an empty slice.
  while (low < high) {
    const uint64_t middle = low + (high - low + 1) / 2;
    if (before(middle) <= offset)
      low = middle;
    else
      high = middle - 1;
  }
  std::vector<std::pair<size_t, uint64_t>> slots;
  uint64_t skip = offset - before(low);
  for (uint64_t turn = low; turn < longest && slots.size() < count; ++turn)
    for (size_t s = 0; s < totals.size() && slots.size() < count; ++s) {
      // Shards that have run out of results by this turn take no slot.
      if (totals[s] <= turn) continue;
      if (skip) {
        --skip;
        continue;
      }
      slots.emplace_back(s, turn);
    }
  return slots;
}

std::string MergedAnswer(const LibraryQuery& query, const std::vector<SearchShard>& shards) {
  constexpr size_t kPageSize = LibrarySearch::kPageSize;
  // Each shard's pages are read into its own state; the fetched bodies are read nowhere else.
  std::vector<ShardState> states(shards.size());
  // Every shard's first page tells its total; the slice then says which of
  // its pages (one or two) the page asked for takes results from.
  ForEachShard(shards.size(), [&](size_t s) { states[s].Read(shards[s], 1); });
  // A shard that failed on its first page counts a total of 0, so it gets no slots.
  std::vector<uint64_t> totals(shards.size(), 0);
  for (size_t s = 0; s < shards.size(); ++s)
    if (states[s].error.empty()) totals[s] = states[s].pages.at(1).total;
  const auto slots = MergedSlice(totals, (query.page - 1) * kPageSize, kPageSize);
  // A shard's slots are consecutive ranks, at most one page of them, so they fall on at most two
  // of its pages.
  ForEachShard(shards.size(), [&](size_t s) {
    for (const auto& [shard, rank] : slots)
      if (shard == s) states[s].Read(shards[s], rank / kPageSize + 1);
  });

  json results = json::array();
  for (const auto& [s, rank] : slots) {
    const ShardState& state = states[s];
    // A shard whose later read failed gives nothing here and is listed among the failed shards
    // below.
    if (!state.error.empty()) continue;
    const json& page = state.pages.at(rank / kPageSize + 1).results;
    if (rank % kPageSize >= page.size()) continue;  // its total was an estimate
    json result = page[rank % kPageSize];
    if (!shards[s].url.empty()) {
      std::string href = result["href"].get<std::string>();
      // A remote's link is made to point at that remote: leading slashes are dropped and the
      // shard's url and a slash go in front, so /books/7/ becomes URL/books/7/. Shards with an
      // empty url keep their links.
      href.erase(0, href.find_first_not_of('/'));
      result["href"] = shards[s].url + "/" + href;
      result["shard"] = shards[s].url;
    }
    results.push_back(std::move(result));
  }
  // Only shards with no error add to the totals; notIndexed sums too, and the total is estimated
  // if any shard said so.
  uint64_t total = 0, not_indexed = 0;
  bool estimated = false;
  json failed = json::array();
  for (size_t s = 0; s < shards.size(); ++s) {
    if (!states[s].error.empty()) {
      failed.push_back({{"url", shards[s].url}, {"error", states[s].error}});
      continue;
    }
    const ShardPage& first = states[s].pages.at(1);
    total += first.total;
    not_indexed += first.not_indexed;
    estimated = estimated || first.estimated;
  }
  json answer = {{"query", query.text},    {"page", query.page},   {"pageSize", kPageSize},    {"total", total},
                 {"estimated", estimated}, {"exact", query.exact}, {"notIndexed", not_indexed}};
  answer["results"] = std::move(results);
  answer["shardsFailed"] = std::move(failed);
  return Written(answer);
}

}  // namespace ebook::library
