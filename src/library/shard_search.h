// A library split by folder across machines, searched as one: the front's
// /api/search also asks each remote library's /api/search (same query, same
// page) and merges the answers. The merged order takes the shards in turn,
// each in its own rank order: the first result of every shard, then the
// second of every shard, and so on, a shard that has run out dropping out of
// the turn; a page of 20 is a slice of that order, found from each shard's
// total. Totals are summed. A remote result's link is made absolute to its
// library and names it in "shard"; a remote that is down or answers what is
// no search answer is listed in "shardsFailed" and the search goes on
// without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "library/library_search.h"

namespace ebook::library {

// A remote library whose books a search here takes in.
struct SearchRemote {
  std::string url;   // "http://host:port/root", no slash at the end
  std::string host;  // without brackets
  int port = 80;
  std::string root;  // "" or "/prefix"
};

// Remote libraries one front asks, at most; an answer's size, at most.
constexpr size_t kMostSearchRemotes = 8;
constexpr size_t kMostRemoteAnswerBytes = size_t{4} << 20;

// --search-remote's value: http://HOST[:PORT][/ROOT]. Throws
// std::invalid_argument saying what is wrong.
SearchRemote ParseSearchRemote(const std::string& text);

// One shard of a search: its name in the answer ("" for this library) and
// its /api/search answer for a page (from 1). Throws std::exception when it
// has none.
struct SearchShard {
  std::string url;
  std::function<std::string(size_t page)> answer;
};

// The remote's answer for a page of the query, asked with connect and read
// timeouts of a few seconds; throws std::runtime_error.
std::string AskRemote(const SearchRemote& remote, const LibraryQuery& query, size_t page);

// The merged order's slots from `offset` on, at most `count`: (shard, rank
// within the shard, from 0), for shards holding `totals` results each.
std::vector<std::pair<size_t, uint64_t>> MergedSlice(const std::vector<uint64_t>& totals, uint64_t offset,
                                                     size_t count);

// The merged JSON answer of the query's page across the shards (the first is
// this library): the contract of /api/search plus "shardsFailed".
std::string MergedAnswer(const LibraryQuery& query, const std::vector<SearchShard>& shards);

}  // namespace ebook::library
