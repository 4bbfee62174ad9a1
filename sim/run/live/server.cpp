/*
 * Answers HTTP requests from a fixed list of assets and turns requests for /ws into WebSockets,
 * with every handler run on one io_context thread. An accepted socket goes to an HttpConnection,
 * which checks the Host header, then either replies or hands the socket to a new WsPage. The page
 * joins the shared list after its handshake and from then on reports to the ServerEvents
 * callbacks. Calls from other threads reach pages by posting to the io_context; the mutex guards
 * the page list, the id counter and the stopping flag. The constructor binds and listens, start()
 * begins answering, and stop() must come before destruction, which the destructor sees to.
 */
#include "sim/run/live/server.h"

#include <fmt/core.h>

// Before Asio: 1.74 uses std::exchange without including it.
#include <utility>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "sim/run/live/protocol.h"

namespace sim::run::live {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "name:port" or "[v6]:port" into its name and port text; the port is empty when left out.
std::pair<std::string, std::string> split_host(std::string_view host) {
  // Brackets stay in the name: "[::1]:8080" gives "[::1]" and "8080". Only a colon right after the
  // closing bracket counts as the port's, since the address has colons of its own.
  std::size_t colon = std::string_view::npos;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return {std::string(host), ""};
    if (close + 1 < host.size() && host[close + 1] == ':') colon = close + 1;
  } else {
    colon = host.rfind(':');
  }
  if (colon == std::string_view::npos) return {lower(host), ""};
  return {lower(host.substr(0, colon)), std::string(host.substr(colon + 1))};
}

bool is_ip_literal(const std::string &name) {
  boost::system::error_code ec;
  // make_address does not take the brackets that a Host header puts round an IPv6 address, so they
  // come off first.
  const std::string bare = name.size() > 2 && name.front() == '[' && name.back() == ']'
                               ? name.substr(1, name.size() - 2)
                               : name;
  asio::ip::make_address(bare, ec);
  return !ec;
}

}  // namespace

bool host_allowed(std::string_view host, std::string_view bind, std::uint16_t port) {
  const auto [name, port_text] = split_host(host);
  // A Host without a port means port 80, so plain "localhost" is refused when the server is on
  // 8080. The port is compared as text.
  if (port_text.empty() ? port != 80 : port_text != std::to_string(port)) return false;
  if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
  const std::string b = lower(bind);
  // Bound to every interface, the server can't list its own addresses, so any IP literal passes.
  // Names other than localhost do not: a DNS name can be pointed at this machine by whoever owns
  // it.
  if (b == "0.0.0.0" || b == "::") return is_ip_literal(name);
  return name == b || name == "[" + b + "]";
}

bool origin_allowed(std::string_view origin, std::string_view host) {
  // A request without an Origin header gives an empty string here, which never matches.
  return lower(origin) == "http://" + lower(host);
}

// ---------------------------------------------------------------------------------------------

struct Server::Impl {
  ServerConfig config;
  ServerEvents events;
  asio::io_context io{1};
  // Declared after io, which it is built on, so it is also destroyed before it.
  tcp::acceptor acceptor{io};
  std::thread thread;
  bool running = false;

  class WsPage;
  std::mutex mu;  // pages and the count below
  std::condition_variable gone;
  // Weak pointers: the list does not keep a page alive. The handlers of its pending operations do,
  // each holding a shared_ptr to it.
  std::map<int, std::weak_ptr<WsPage>> pages;
  int next_page = 1;
  bool stopping = false;

  void accept();
  // False once the server is stopping.
  bool join(const std::shared_ptr<WsPage> &page);
  void forget(int page) {
    std::lock_guard<std::mutex> lock(mu);
    // Removing the last page makes the condition stop() waits on true.
    pages.erase(page);
    gone.notify_all();
  }
};

// A page's WebSocket. Everything it does runs on the server's thread.
class Server::Impl::WsPage : public std::enable_shared_from_this<WsPage> {
 public:
  // Counts messages, including the one being written, which stays in the queue until its write
  // ends.
  static constexpr std::size_t kQueueLimit = 256;

  WsPage(Impl &s, tcp::socket socket, int id) : s_(s), ws_(std::move(socket)), id_(id) {}
  int id() const { return id_; }

  // The upgrade request was already read by HttpConnection, so the handshake is completed from it
  // and not read from the socket.
  void start(http::request<http::string_body> req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(5);
    // A page that stops answering pings for this long has lost its connection.
    t.idle_timeout = std::chrono::seconds(3);
    // Without pings, a healthy page that has nothing to say would run into the idle timeout.
    t.keep_alive_pings = true;
    ws_.set_option(t);
    // Messages above our own limit are refused and the connection kept; only a frame far past
    // any page's is cause to drop it.
    ws_.read_message_max(64 * 1024);
    // A page joins the list (and so hears broadcasts) only once its handshake is done: a frame
    // written before the stream knows it is the server's side goes out masked, as a client's, and
    // the page rightly drops the connection.
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // The run may have stopped during the handshake; such a page never enters the list and is
      // closed without an opened event.
      if (!self->s_.join(self)) return self->close("the run ended");
      // Comes after join(), so a send() to this id made from the callback finds the page, and
      // before read(), so no message precedes it.
      if (self->s_.events.opened) self->s_.events.opened(self->id_);
      self->read();
    });
  }

  void send(std::string text) {
    if (closing_ || queue_.size() >= kQueueLimit) return;
    queue_.push_back(std::move(text));
    // A WebSocket stream allows one write at a time. While one is under way the text just waits,
    // and the write's handler picks it up.
    if (!writing_) write();
  }

  // What was queued goes out first: the last tick and the end of the run reach the page.
  void close(const std::string &reason) {
    if (closing_) return;
    closing_ = true;
    close_reason_ = reason;
    // With a write under way, its handler calls do_close() once the queue is empty. send() refuses
    // new text from here on, so the queue can only shrink.
    if (!writing_) do_close();
  }

 private:
  void do_close() {
    // Nothing to do on completion: the outstanding read ends with an error, and on_read() takes
    // the page off the list.
    ws_.async_close(websocket::close_reason(websocket::close_code::normal, close_reason_),
                    [self = shared_from_this()](beast::error_code) {});
  }

  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    // An error ends the read loop. Not reading again lets go of the reference that kept the page
    // alive between messages.
    if (ec) {
      // A page we closed ourselves is not news to anyone.
      if (!closing_ && s_.events.closed) s_.events.closed(id_, ec == websocket::error::closed);
      s_.forget(id_);
      return;
    }
    if (!ws_.got_text()) {
      if (s_.events.refused) s_.events.refused(id_, "a binary message (pages send text)");
    } else if (s_.events.message) {
      s_.events.message(id_, beast::buffers_to_string(buf_.data()));
    }
    // The next read appends to the buffer, so without this each message would arrive with the
    // earlier ones in front of it.
    buf_.consume(buf_.size());
    read();
  }

  void write() {
    writing_ = true;
    ws_.text(true);
    // The buffer only points at the string, so it must stay at the front until the handler runs.
    // Adding to the back of a deque leaves it in place.
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) return;
                      self->queue_.pop_front();
                      if (!self->queue_.empty())
                        self->write();
                      else if (self->closing_)
                        self->do_close();
                    });
  }

  Impl &s_;
  websocket::stream<beast::tcp_stream> ws_;
  int id_;
  beast::flat_buffer buf_;
  std::deque<std::string> queue_;
  bool writing_ = false, closing_ = false;
  std::string close_reason_;
};

namespace {

// One HTTP connection: files, or the hand-over to a WebSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Upgrade = std::function<void(tcp::socket, http::request<http::string_body>)>;
  HttpConnection(tcp::socket socket, const ServerConfig &config, Upgrade upgrade)
      : stream_(std::move(socket)), config_(config), upgrade_(std::move(upgrade)) {}

  void start() { read(); }

 private:
  void read() {
    // A parser handles a single message, so each request on a kept-alive connection needs a fresh
    // one.
    parser_.emplace();
    parser_->body_limit(4096);
    // reply() does not renew this deadline, so reading a request and writing its answer share the
    // 30 seconds.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(
        stream_, buf_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    // Timeouts, malformed requests and bodies over the limit get no answer: no new operation
    // starts, so the connection is destroyed and its socket closed.
    if (ec) return;
    http::request<http::string_body> req = parser_->release();
    const std::string host(req[http::field::host]);
    // The port comes from the socket, not the configuration, where it may be 0 for any free one.
    if (!host_allowed(host, config_.bind, stream_.socket().local_endpoint().port()))
      return reply(req, http::status::forbidden, "this server answers only for its own address\n");
    if (websocket::is_upgrade(req)) {
      if (req.target() != "/ws") return reply(req, http::status::not_found, "no such socket\n");
      // Browsers let a page open WebSockets to other sites, so the server itself has to compare
      // the Origin.
      if (!origin_allowed(std::string(req[http::field::origin]), host))
        return reply(req, http::status::forbidden, "a socket for this server's own page only\n");
      stream_.expires_never();
      upgrade_(stream_.release_socket(), std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return reply(req, http::status::method_not_allowed, "only GET\n");
    std::string_view target(req.target().data(), req.target().size());
    // "/live.js?v=2" looks up "/live.js". Without a "?", find gives npos and the whole target is
    // kept.
    target = target.substr(0, target.find('?'));
    if (target == "/") target = "/index.html";
    // The target is only compared with the listed paths and never opened as a file.
    const auto it = std::find_if(config_.assets.begin(), config_.assets.end(),
                                 [&](const Asset &a) { return a.path == target; });
    if (it == config_.assets.end()) return reply(req, http::status::not_found, "not found\n");
    reply(req, http::status::ok, it->body, it->content_type);
  }

  void reply(const http::request<http::string_body> &req, http::status status, std::string body,
             const std::string &type = "text/plain; charset=utf-8") {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::server, "orvane-sim");
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Content-Security-Policy",
             "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
    // Any status other than 200 ends the connection after the reply.
    res->keep_alive(req.keep_alive() && status == http::status::ok);
    if (req.method() == http::verb::head) {
      // A HEAD reply carries the length GET would give, but no body.
      res->content_length(body.size());
    } else {
      res->body() = std::move(body);
      res->prepare_payload();
    }
    // async_write keeps a reference to the response, so the handler holds res to keep it alive
    // until the write ends.
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        if (res->keep_alive()) return self->read();
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
                      });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  const ServerConfig &config_;
  Upgrade upgrade_;
};

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    std::make_shared<HttpConnection>(
        std::move(socket), config,
        [this](tcp::socket s, http::request<http::string_body> req) {
          int id;
          {
            std::lock_guard<std::mutex> lock(mu);
            if (stopping) return;
            // Ids count up and are not reused, so a late send() to a page that left cannot reach a
            // newer one.
            id = next_page++;
          }
          std::make_shared<WsPage>(*this, std::move(s), id)->start(std::move(req));
        })
        ->start();
    accept();
  });
}

bool Server::Impl::join(const std::shared_ptr<WsPage> &page) {
  // The check and the insertion share one lock with the code in stop() that sets stopping and
  // copies the list: a page is either in that copy or refused here.
  std::lock_guard<std::mutex> lock(mu);
  if (stopping) return false;
  pages[page->id()] = page;
  return true;
}

Server::Server(ServerConfig config, ServerEvents events) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->events = std::move(events);
  boost::system::error_code ec;
  // Takes literal addresses only and looks up no names, so binding to "localhost" throws.
  const asio::ip::address address = asio::ip::make_address(impl_->config.bind, ec);
  if (ec) throw std::runtime_error(fmt::format("--bind {}: not an IP address", impl_->config.bind));
  const tcp::endpoint at(address, impl_->config.port);
  tcp::acceptor &a = impl_->acceptor;
  a.open(at.protocol(), ec);
  // Each step runs only if those before it succeeded, so ec still holds the first failure when it
  // is turned into a message.
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(at, ec);
  if (ec == asio::error::address_in_use)
    throw PortInUse(fmt::format(
        "port {} on {} is in use (another live run, or another program): stop that one, or "
        "pick another port with --port N (--port 0 takes any free one)",
        impl_->config.port, impl_->config.bind));
  if (ec == asio::error::access_denied)
    throw std::runtime_error(
        fmt::format("port {} on {}: not allowed ({}); ports below 1024 need "
                    "privileges: pick another with --port N",
                    impl_->config.port, impl_->config.bind, ec.message()));
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error(fmt::format("cannot listen on {} port {}: {}", impl_->config.bind,
                                         impl_->config.port, ec.message()));
}

Server::~Server() {
  stop("the run ended");
}

std::uint16_t Server::port() const {
  // Asks the socket, so a configured port 0 yields the one the system chose. It throws once stop()
  // has closed the acceptor.
  return impl_->acceptor.local_endpoint().port();
}

std::string Server::url() const {
  const std::string b = impl_->config.bind;
  const std::string host = b == "0.0.0.0" || b == "::"        ? "127.0.0.1"
                           : b.find(':') != std::string::npos ? "[" + b + "]"
                                                              : b;
  return fmt::format("http://{}:{}/", host, port());
}

void Server::start() {
  if (impl_->running) return;
  impl_->running = true;
  // Queued before the thread starts, because io.run() returns at once when it has no work.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void Server::send(int page, std::string text) {
  asio::post(impl_->io, [this, page, text = std::move(text)]() mutable {
    std::shared_ptr<Impl::WsPage> p;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      const auto it = impl_->pages.find(page);
      if (it != impl_->pages.end()) p = it->second.lock();
    }
    if (p) p->send(std::move(text));
  });
}

void Server::broadcast(std::string text) {
  asio::post(impl_->io, [this, text = std::move(text)] {
    std::vector<std::shared_ptr<Impl::WsPage>> all;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      for (auto &[id, w] : impl_->pages)
        if (auto p = w.lock()) all.push_back(p);
    }
    for (auto &p : all)
      p->send(text);
  });
}

// Must not be called from a ServerEvents callback: those run on the server's thread, which would
// then wait for itself and join itself.
void Server::stop(const std::string &reason) {
  if (!impl_->running) return;
  impl_->running = false;
  asio::post(impl_->io, [this, reason] {
    boost::system::error_code ec;
    // Ends the pending accept with an error, and its handler then does not accept again.
    impl_->acceptor.close(ec);
    std::vector<std::shared_ptr<Impl::WsPage>> all;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      impl_->stopping = true;
      for (auto &[id, w] : impl_->pages)
        if (auto p = w.lock()) all.push_back(p);
    }
    for (auto &p : all)
      p->close(reason);
  });
  {
    std::unique_lock<std::mutex> lock(impl_->mu);
    // The wait releases the mutex, so forget() can remove pages meanwhile. With no pages it
    // returns immediately.
    impl_->gone.wait_for(lock, std::chrono::seconds(1), [this] { return impl_->pages.empty(); });
  }
  // Drops whatever is still pending, such as pages that did not answer the close in time, so that
  // run() returns and the join can finish.
  impl_->io.stop();
  impl_->thread.join();
}

}  // namespace sim::run::live
