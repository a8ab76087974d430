/*
 * Serves one book as the whole site: State is the Site the HttpFront dispatches to, handing every
 * request and classification to a single BookSite rooted at url_root plus "/". BookServer forwards
 * its calls to that front and site.
 */
#include "server/book_server.h"

#include "server/book_site.h"

namespace ebook::server {

// The book is the whole site, at the url root.
struct BookServer::State : Site {
  State(BookImage book, ServerOptions opts)
      : shared(std::move(opts)),
        book_site(std::make_shared<BookSite>(std::move(book), shared, shared.options.url_root + "/", std::string(),
                                             shared.options.cache_bytes)),
        front(shared, *this) {}

  void Serve(const Request& req, Answer& res, std::string_view target, std::string_view path) override {
    book_site->Serve(req, res, target, path);
  }
  PathKind Classify(std::string_view target) const override { return book_site->Classify(target); }

  // Fields are built in declaration order, and book_site and front are given shared, so shared
  // must stay first.
  ServerShared shared;
  std::shared_ptr<BookSite> book_site;
  HttpFront front;
};

BookServer::BookServer(BookImage book, ServerOptions options)
    : state_(std::make_unique<State>(std::move(book), std::move(options))) {}

BookServer::~BookServer() { Stop(); }

int BookServer::Start() { return state_->front.Start(); }
void BookServer::Stop() { state_->front.Stop(); }
int BookServer::port() const { return state_->front.port(); }
const std::string& BookServer::title() const { return state_->book_site->settings().title; }
bool BookServer::listens_on_all_addresses() const { return state_->front.listens_on_all_addresses(); }
void BookServer::UseIndex(std::function<std::optional<std::set<std::string>>(std::string_view lowered)> pages) {
  state_->book_site->UseIndex(std::move(pages));
}

}  // namespace ebook::server
