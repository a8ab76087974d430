// Requests made to hurt the server, written byte for byte to a real loopback
// server: oversized and endless heads, slow clients, bodies where none
// belong, pipelining, ranges that multiply an answer. Each answer is checked,
// and so is what the server holds afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/inflate.h"
#include "raw_client.h"
#include "server/request_head.h"
#include "server_fixture.h"

namespace ebook::server::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Resident memory of this process (the server runs in it), or 0 where the
// system does not tell.
size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string HeaderLines(size_t count, size_t value_bytes) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "X-" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
  return out;
}

struct HostileCase {
  std::string what;
  std::string request;  // written in one piece
  int status;           // of the first answer
  bool closes;          // the server closes the connection after it
  size_t answers = 1;   // answers that must come, no more
};

class ServerAttackTest : public ::testing::Test {
 protected:
  static ServerOptions Options() {
    ServerOptions options;
    options.limits.head_timeout = 600ms;  // the rule, not its length, is under test
    return options;
  }
  static void SetUpTestSuite() { served_ = new ServedBook(FixtureBook(), Options()); }
  static void TearDownTestSuite() {
    delete served_;
    served_ = nullptr;
  }
  static ServedBook* served_;
};
ServedBook* ServerAttackTest::served_ = nullptr;

const std::string kHost = "Host: 127.0.0.1\r\n";

TEST_F(ServerAttackTest, HostileRequestTable) {
  const std::string viewer_script = served_->Client()->Get("/reader.js")->body;
  ASSERT_GT(viewer_script.size(), 1000u);
  const std::vector<HostileCase> cases = {
      {"a plain request keeps its connection", "GET /api/book HTTP/1.1\r\n" + kHost + "\r\n", 200, false},
      {"2,000 ranges get the whole entity once",
       "GET /reader.js HTTP/1.1\r\n" + kHost + "Range: bytes=" + Repeat("0-,", 2000) + "0-\r\n\r\n", 200, false},
      {"a request line of a megabyte", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n", 414,
       true},
      {"a request line just past 8 KB", "GET /" + std::string(8 * 1024, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n", 414,
       true},
      {"10,000 header lines", "GET / HTTP/1.1\r\n" + kHost + HeaderLines(10000, 1) + "\r\n", 431, true},
      {"101 header lines", "GET / HTTP/1.1\r\n" + kHost + HeaderLines(100, 1) + "\r\n", 431, true},
      {"100 header lines are served", "GET /api/book HTTP/1.1\r\n" + kHost + HeaderLines(99, 1) + "\r\n", 200, false},
      {"one header line past 8 KB", "GET / HTTP/1.1\r\n" + kHost + HeaderLines(1, 8 * 1024) + "\r\n", 431, true},
      {"headers past 16 KB in all", "GET / HTTP/1.1\r\n" + kHost + HeaderLines(20, 1000) + "\r\n", 431, true},
      {"a service worker's script", "GET /ebook/INDEX.HTM HTTP/1.1\r\n" + kHost + "Service-Worker: script\r\n\r\n", 403,
       true},
      {"a body on GET is answered once and ends the connection",
       "GET /api/book HTTP/1.1\r\n" + kHost + "Content-Length: 41\r\n\r\nGET /api/contents HTTP/1.1\r\n" + kHost +
           "\r\n",
       200, true},
      {"a chunked body on GET too",
       "GET /api/book HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n29\r\nGET /api/contents HTTP/1.1\r\n" +
           kHost + "\r\n\r\n0\r\n\r\n",
       200, true},
      {"a body on POST is not read as a request",
       "POST /api/book HTTP/1.1\r\n" + kHost + "Content-Length: 41\r\n\r\nGET /api/contents HTTP/1.1\r\n" + kHost +
           "\r\n",
       405, true},
      {"two pipelined requests are both answered",
       "GET /api/book HTTP/1.1\r\n" + kHost + "\r\nGET /ebook/NOTES.TXT HTTP/1.1\r\n" + kHost + "\r\n", 200, false, 2},
      {"a head that stops half way", "GET /api/book HTTP/1.1\r\n" + kHost, 408, true},
      {"a malformed request line", "GARBAGE\r\n" + kHost + "\r\nGET /api/book HTTP/1.1\r\n" + kHost + "\r\n", 400,
       true},
  };
  const size_t resident_before = ResidentBytes();
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(served_->port());
    ASSERT_TRUE(connection.connected());
    connection.Send(c.request);  // the server may close before it has read everything
    bool closed = false;
    // A kept connection is read until the answers stop coming.
    const std::string got = connection.Read(c.closes ? 1500ms : 300ms, &closed);
    std::vector<RawResponse> answers = ParseResponses(got);
    ASSERT_EQ(answers.size(), c.answers) << got.substr(0, 300);
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_EQ(closed, c.closes);
    // (httplib answers a request line it cannot parse before it knows the
    // connection will close.)
    if (c.closes && c.status != 400) EXPECT_EQ(answers.back().headers["connection"], "close");
    EXPECT_EQ(answers[0].headers["x-content-type-options"], "nosniff");
    if (c.what.find("ranges") != std::string::npos) {
      EXPECT_EQ(answers[0].body, viewer_script);
      EXPECT_EQ(answers[0].headers.count("content-range"), 0u);
    }
    if (c.answers == 2) {
      EXPECT_NE(answers[0].body.find("\"title\""), std::string::npos);
      EXPECT_EQ(answers[1].body, "plain moon");
    }
  }
  // Together the cases above once took tens of megabytes (a multipart
  // answer repeated the script 2,000 times); bounded requests leave little.
  if (resident_before > 0) EXPECT_LT(ResidentBytes(), resident_before + (16u << 20));
}

TEST_F(ServerAttackTest, PipelinedRequestsAreReadTheSameHoweverTheyAreSplit) {
  const std::string two =
      "GET /ebook/NOTES.TXT HTTP/1.1\r\n" + kHost + "\r\nGET /api/contents HTTP/1.1\r\n" + kHost + "\r\n";
  std::vector<std::vector<RawResponse>> runs;
  for (size_t piece : {two.size(), size_t{1}, size_t{7}}) {
    RawConnection connection(served_->port());
    for (size_t at = 0; at < two.size(); at += piece) connection.Send(std::string_view(two).substr(at, piece));
    runs.push_back(ParseResponses(connection.Read(800ms)));
  }
  for (const auto& answers : runs) {
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].body, runs[0][0].body);
    EXPECT_EQ(answers[1].body, runs[0][1].body);
  }
  EXPECT_EQ(runs[0][0].body, "plain moon");
}

TEST_F(ServerAttackTest, ErrorPagesIgnoreRange) {
  for (const std::string target : {"/ebook/NOPE.HTM", "/ebook/BAD.HTM"}) {
    SCOPED_TRACE(target);
    RawConnection connection(served_->port());
    connection.Send("GET " + target + " HTTP/1.1\r\n" + kHost + "Range: bytes=0-3\r\n\r\n");
    const std::vector<RawResponse> answers = ParseResponses(connection.Read(800ms));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_GE(answers[0].status, 400);
    EXPECT_EQ(answers[0].headers.count("content-range"), 0u);
    EXPECT_NE(answers[0].body.find("</html>"), std::string::npos) << "the whole page";
  }
}

// Clients that send a byte now and then: each holds a connection only until
// its head's time is up, and none keeps another client or a stop waiting.
TEST(ServerSlowClientTest, TricklingClientsHoldNeitherRequestsNorAStop) {
  ServerOptions options;
  options.limits.head_timeout = 4s;
  auto server = std::make_unique<BookServer>(BookImage(FixtureBook()), [&] {
    ServerOptions o = options;
    o.port = 0;
    return o;
  }());
  const int port = server->Start();

  constexpr int kSlow = 64;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->Send("G");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string rest = "ET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 's');
    for (size_t at = 0; at < rest.size() && !done; ++at) {
      for (auto& c : slow) c->Send(rest.substr(at, 1));
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);  // a byte a second each
    }
  });
  std::this_thread::sleep_for(1500ms);  // every slow client has sent a few bytes
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point start = Clock::now();
    const httplib::Result res = client.Get("/ebook/INDEX.HTM");
    const auto took = Clock::now() - start;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(took, 1s) << "a normal request waited for the slow ones";
  }

  // Their time is up: each got 408 and was closed.
  std::this_thread::sleep_for(3s);
  size_t timed_out = 0;
  for (auto& c : slow) {
    bool closed = false;
    const std::vector<RawResponse> answers = ParseResponses(c->Read(200ms, &closed));
    if (closed && answers.size() == 1 && answers[0].status == 408) ++timed_out;
  }
  EXPECT_EQ(timed_out, size_t{kSlow});

  // New slow clients, and one that asks for a page and never reads it: the
  // stop ends them all at once.
  std::vector<std::unique_ptr<RawConnection>> more;
  for (int i = 0; i < 16; ++i) {
    more.push_back(std::make_unique<RawConnection>(port));
    more.back()->Send("GET / HTTP/1.1\r\n");
  }
  RawConnection stalled(port);
  stalled.Send(Repeat("GET /reader.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200));
  std::this_thread::sleep_for(300ms);
  const Clock::time_point stop_start = Clock::now();
  server->Stop();
  EXPECT_LT(Clock::now() - stop_start, 1s);
  done = true;
  trickle.join();
}

// A search whose client has gone ends at once, and its slot with it: the
// client's next search (the user typed on) is never refused for it.
TEST(ServerSearchSlotTest, AClientThatLeavesFreesItsSearchAtOnce) {
  // Enough pages that one search takes seconds: none is kept between
  // searches, so each inflates them all again.
  std::string image = ebook::test::kBareReader + MakeRecord("XSE1.KEVU", "[cSettings]\r\nDATA=1111111111\r\n");
  const std::string stored = DeflateContent("<title>t</title>" + std::string(512 * 1024, 'a'), 1);
  for (int i = 0; i < 3000; ++i) image += MakeRecordFromStored("P" + std::to_string(i) + ".HTM", stored);
  ServerOptions options;
  options.cache_bytes = 0;
  options.concurrent_searches = 1;
  ServedBook served(std::move(image), options);

  const std::string search = "GET /api/search?q=absent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    RawConnection leaving(served.port());
    leaving.Send(search);
    ASSERT_NE(leaving.Read(300ms).find("200 OK"), std::string::npos) << "the search has started";
  }  // closed while the walk goes on
  std::this_thread::sleep_for(200ms);
  RawConnection next(served.port());
  next.Send(search);
  const std::string answer = next.Read(300ms);
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer.substr(0, 200);
  EXPECT_EQ(answer.find("503"), std::string::npos);
}

}  // namespace
}  // namespace ebook::server::test
