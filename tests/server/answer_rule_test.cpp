// Every route of one served book, each checked against the rule all answers
// keep (answer_rule.h): no route can forget a header, answer a range on an
// error or make a body for HEAD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_rule.h"
#include "server_fixture.h"

namespace ebook::server::test {
namespace {

// The value of a JSON string field, as the server writes it.
std::string JsonField(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = json.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return json.substr(from, json.find('"', from) - from);
}

TEST(AnswerRuleTest, EveryRouteOfABook) {
  ServedBook served(FixtureBook());
  auto client = served.Client();
  const std::string pages = JsonField(client->Get("/api/book")->body, "pages");
  ASSERT_EQ(pages.substr(0, 6), "/book/");
  const std::vector<Route> routes = {
      {"/", true},
      {"/reader.js", true},
      {"/theme.css", true},
      {"/ebook/INDEX.HTM", true},
      {"/ebook/NOTES.TXT", true},
      {"/ebook/PIC.PNG", true},
      {pages + "LINKS.HTM", true},
      {pages + "PIC.PNG", true},
      {"/picture/B1", true},
      {"/picture/LOGO", true},
#ifdef EBOOK_SERVE_EPUB
      {"/book.epub", true},
#endif
      {"/api/book"},
      {"/api/contents"},
      {"/api/search?q=moon"},
      {"/api/command?address=%23DO%23SHOW%23x"},
      {"/ebook/NOPE.HTM"},
      {"/ebook/BAD.HTM"},
      {"/book/0123/INDEX.HTM"},
      {"/picture/B99"},
      {"/nothing/here"},
  };
  for (const Route& route : routes) CheckAnswerRule(*client, route);
  // The same with gzip taken: a compressed answer is a whole one.
  client->set_default_headers({{"Accept-Encoding", "gzip"}});
  for (const Route& route : routes) CheckAnswerRule(*client, route);
}

// Below a url root, with a redirect to it and a refusal before any route.
TEST(AnswerRuleTest, RedirectsAndRefusals) {
  ServerOptions options;
  options.url_root = "/books";
  ServedBook served(FixtureBook(), options);
  auto client = served.Client();
  for (const Route& route : std::vector<Route>{{"/books"}, {"/elsewhere"}, {"/books/ebook/INDEX.HTM", true}})
    CheckAnswerRule(*client, route);
  client->set_default_headers({{"Host", "attacker.example"}});
  CheckAnswerRule(*client, {"/books/ebook/INDEX.HTM"});
}

}  // namespace
}  // namespace ebook::server::test
