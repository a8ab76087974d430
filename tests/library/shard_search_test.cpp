// The merging of several libraries' search answers: the order of the merged
// pages, the links of remote results, shards that fail; and the remote
// addresses --search-remote takes.
#include "library/shard_search.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace ebook::library {
namespace {

using nlohmann::json;
using Slots = std::vector<std::pair<size_t, uint64_t>>;

TEST(ShardSearchTest, MergedSliceTakesTheShardsInTurn) {
  struct Case {
    std::vector<uint64_t> totals;
    uint64_t offset;
    size_t count;
    Slots slots;
  };
  const Case cases[] = {
      {{3, 1, 2}, 0, 20, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}}},  // shard 1 drops out after one turn
      {{3, 1, 2}, 4, 20, {{2, 1}, {0, 2}}},                                  // from within the second turn
      {{3, 1, 2}, 6, 20, {}},                                                // past the end
      {{0, 0}, 0, 20, {}},
      {{2, 0, 2}, 1, 2, {{2, 0}, {0, 1}}},  // an empty shard takes no turn
      // A page deep into a long shard beside a short one: ranks 20 to 39 of
      // the long one once the short one has run out.
      {{1000, 5},
       30,
       20,
       [] {
         Slots s;
         for (uint64_t r = 25; r < 45; ++r) s.emplace_back(0, r);
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    EXPECT_EQ(MergedSlice(c.totals, c.offset, c.count), c.slots);
  }
  // Pages of the slice, one after the other, are the whole order once.
  const std::vector<uint64_t> totals{45, 7, 0, 23};
  Slots whole = MergedSlice(totals, 0, 1000), paged;
  for (uint64_t offset = 0; offset < 100; offset += 20) {
    const Slots page = MergedSlice(totals, offset, 20);
    paged.insert(paged.end(), page.begin(), page.end());
  }
  EXPECT_EQ(paged, whole);
  EXPECT_EQ(whole.size(), 75u);
}

// A shard answering `total` results "NAME-RANK", 20 a page; every page
// asked is counted.
SearchShard FakeShard(const std::string& url, const std::string& name, uint64_t total, std::vector<size_t>* asked) {
  return {url, [=](size_t page) {
            if (asked) asked->push_back(page);
            json results = json::array();
            for (uint64_t r = (page - 1) * 20; r < std::min<uint64_t>(total, page * 20); ++r)
              results.push_back({{"book", name},
                                 {"title", name + "-" + std::to_string(r)},
                                 {"href", "books/" + name + "/?find=x#p" + std::to_string(r)}});
            return json{{"total", total}, {"estimated", false}, {"notIndexed", 1}, {"results", results}}.dump();
          }};
}

std::vector<std::string> Titles(const json& answer) {
  std::vector<std::string> titles;
  for (const json& r : answer["results"]) titles.push_back(r["title"]);
  return titles;
}

TEST(ShardSearchTest, MergedAnswerInterleavesAndLinksRemoteResults) {
  LibraryQuery query;
  query.text = "x";
  query.page = 2;
  std::vector<size_t> asked;
  const json answer = json::parse(MergedAnswer(
      query, {FakeShard("", "here", 30, nullptr), FakeShard("http://10.0.0.2:8080/lib", "there", 25, &asked)}));
  EXPECT_EQ(answer["total"], 55);
  EXPECT_EQ(answer["notIndexed"], 2);
  EXPECT_EQ(answer["page"], 2);
  EXPECT_EQ(answer["shardsFailed"], json::array());
  // Page 2 holds merged slots 20 to 39: ranks 10 to 19 of each, in turn.
  ASSERT_EQ(answer["results"].size(), 20u);
  EXPECT_EQ(Titles(answer).front(), "here-10");
  EXPECT_EQ(Titles(answer)[1], "there-10");
  EXPECT_EQ(Titles(answer).back(), "there-19");
  const json& local = answer["results"][0];
  EXPECT_EQ(local["href"], "books/here/?find=x#p10");
  EXPECT_FALSE(local.contains("shard"));
  const json& remote = answer["results"][1];
  EXPECT_EQ(remote["href"], "http://10.0.0.2:8080/lib/books/there/?find=x#p10");
  EXPECT_EQ(remote["shard"], "http://10.0.0.2:8080/lib");
  EXPECT_EQ(asked, std::vector<size_t>{1});  // its first page held them all

  // Page 3: slots 40 to 54, the remote's ranks 20 to 24 from its second page.
  query.page = 3;
  asked.clear();
  const json third = json::parse(MergedAnswer(
      query, {FakeShard("", "here", 30, nullptr), FakeShard("http://10.0.0.2:8080/lib", "there", 25, &asked)}));
  EXPECT_EQ(third["results"].size(), 15u);
  EXPECT_EQ(Titles(third)[1], "there-20");
  EXPECT_EQ(Titles(third).back(), "here-29");
  EXPECT_EQ(asked, (std::vector<size_t>{1, 2}));
}

TEST(ShardSearchTest, AFailingShardIsNamedAndTheOthersAnswer) {
  const struct {
    std::string body;
    std::string error;
  } bad[] = {
      {"<html>not json</html>", "not a search answer"},
      {R"({"total":-1,"results":[]})", "not a search answer"},
      {R"({"total":1,"results":[{"title":"no link"}]})", "a result without a link"},
      {R"({"total":1,"results":[{"href":7}]})", "a result without a link"},
      {R"({"total":1,"pageSize":50,"results":[]})", "pages of another size"},
  };
  LibraryQuery query;
  query.text = "x";
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    const std::string body = b.body;
    const json answer = json::parse(MergedAnswer(
        query, {FakeShard("", "here", 3, nullptr),
                {"http://bad:1", [body](size_t) { return body; }},
                {"http://down:1", [](size_t) -> std::string { throw std::runtime_error("no answer: Connection"); }}}));
    EXPECT_EQ(Titles(answer), (std::vector<std::string>{"here-0", "here-1", "here-2"}));
    EXPECT_EQ(answer["total"], 3);
    EXPECT_EQ(answer["shardsFailed"], (json{{{"url", "http://bad:1"}, {"error", b.error}},
                                            {{"url", "http://down:1"}, {"error", "no answer: Connection"}}}));
  }
  // A total past any library's is bounded: the merged page still holds the
  // other shard's results in turn.
  const json huge = json::parse(MergedAnswer(
      query, {FakeShard("", "here", 2, nullptr), {"http://r:1", [](size_t) {
                                                    return std::string(
                                                        R"({"total":18446744073709551615,"results":[{"href":"a"}]})");
                                                  }}}));
  EXPECT_EQ(huge["results"].size(), 3u);
  EXPECT_EQ(huge["results"][0]["title"], "here-0");
  EXPECT_EQ(huge["results"][2]["title"], "here-1");
  // A remote's text keeps the server's escaping of what could close a script.
  const std::string answer = MergedAnswer(
      query, {{"http://r:1",
               [](size_t) { return std::string(R"({"total":1,"results":[{"href":"a","title":"</script>&"}]})"); }}});
  EXPECT_EQ(answer.find("</script>"), std::string::npos);
  EXPECT_EQ(json::parse(answer)["results"][0]["title"], "</script>&");
}

TEST(ShardSearchTest, RemoteAddresses) {
  const struct {
    std::string text;
    std::string url;  // empty: refused
  } cases[] = {
      {"http://127.0.0.1:8081", "http://127.0.0.1:8081"},
      {"http://books.example.org/library/", "http://books.example.org:80/library"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"https://books.example.org", ""},
      {"127.0.0.1:8081", ""},
      {"file:///etc/passwd", ""},
      {"http://", ""},
      {"http://host:0", ""},
      {"http://host:99999", ""},
      {"http://host:", ""},
      {"http://us er@host", ""},
      {"http://host/a b", ""},
      {"http://[::1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.url.empty()) {
      EXPECT_THROW(ParseSearchRemote(c.text), std::invalid_argument);
    } else {
      EXPECT_EQ(ParseSearchRemote(c.text).url, c.url);
    }
  }
  const SearchRemote v6 = ParseSearchRemote("http://[::1]:9000/lib");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 9000);
  EXPECT_EQ(v6.root, "/lib");
}

}  // namespace
}  // namespace ebook::library
