// The rule every answer of the server keeps, whatever route gave it, checked
// on one target through a real client: GET, HEAD, a single Range and
// If-None-Match, alone and together.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace ebook::server::test {

struct Route {
  std::string target;
  bool cached = false;  // pages, pictures, the web reader's files, EPUBs: a tag and a caching rule
};

// The headers that keep every answer apart, errors and redirects included.
inline void ExpectGuardHeaders(const httplib::Response& res) {
  EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(res.get_header_value("Accept-Ranges"), "bytes");
  EXPECT_FALSE(res.has_header("Access-Control-Allow-Origin"));
}

inline void CheckAnswerRule(httplib::Client& client, const Route& route) {
  SCOPED_TRACE(route.target);
  const httplib::Result get = client.Get(route.target);
  ASSERT_TRUE(get) << httplib::to_string(get.error());
  ExpectGuardHeaders(*get);
  const bool success = get->status == 200;
  const std::string etag = get->get_header_value("ETag");
  if (route.cached) {
    EXPECT_EQ(get->status, 200);
    EXPECT_FALSE(etag.empty());
    EXPECT_TRUE(get->has_header("Cache-Control"));
  }

  // HEAD: GET's status and headers, no body.
  const httplib::Result head = client.Head(route.target);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, get->status);
  EXPECT_TRUE(head->body.empty());
  for (const char* name : {"Content-Type", "Content-Length", "ETag", "Cache-Control", "Content-Security-Policy",
                           "Cross-Origin-Resource-Policy", "Location", "Content-Encoding"})
    EXPECT_EQ(head->get_header_value(name), get->get_header_value(name)) << name;

  // One range: a piece of the whole entity of a success whose length is
  // known (never of its gzipped form); an error, a redirect or a stream is
  // answered as without it.
  const httplib::Result whole = client.Get(route.target, {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(whole);
  const bool known_length = whole->has_header("Content-Length") && !whole->body.empty();
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(std::string(method) + " with Range");
    httplib::Request req;
    req.method = method;
    req.path = route.target;
    req.headers = {{"Range", "bytes=1-2"}};
    const httplib::Result ranged = client.send(req);
    ASSERT_TRUE(ranged);
    ExpectGuardHeaders(*ranged);
    if (success && known_length && whole->body.size() >= 3) {
      EXPECT_EQ(ranged->status, 206);
      EXPECT_EQ(ranged->get_header_value("Content-Range"), "bytes 1-2/" + std::to_string(whole->body.size()));
      EXPECT_EQ(ranged->get_header_value("Content-Length"), "2");
      EXPECT_FALSE(ranged->has_header("Content-Encoding"));
      if (req.method == "GET") EXPECT_EQ(ranged->body, whole->body.substr(1, 2));
    } else if (!success || !known_length) {
      EXPECT_EQ(ranged->status, get->status);
      EXPECT_FALSE(ranged->has_header("Content-Range"));
    }
  }

  // Its own tag: 304, nothing else; another tag changes nothing.
  if (!etag.empty() && success) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " with If-None-Match");
      httplib::Request req;
      req.method = method;
      req.path = route.target;
      req.headers = {{"If-None-Match", etag}, {"Range", "bytes=0-0"}};
      const httplib::Result again = client.send(req);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, 304);
      EXPECT_TRUE(again->body.empty());
      EXPECT_EQ(again->get_header_value("ETag"), etag);
      EXPECT_FALSE(again->has_header("Content-Range"));
      ExpectGuardHeaders(*again);
    }
  }
  const httplib::Result other = client.Get(route.target, {{"If-None-Match", "\"not-this-one\""}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, get->status);
}

}  // namespace ebook::server::test
