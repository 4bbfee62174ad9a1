// The live page's server: plain HTTP for its own few files and one WebSocket per page, on one
// thread of its own. It binds to 127.0.0.1 unless told otherwise, answers only for the names it
// is reached by (so a web page elsewhere cannot rebind a name of its own to it), serves the
// assets it was given and nothing else, and takes a WebSocket only on /ws from a page of its own
// origin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::run::live {

// The port is taken: the message says what to do instead.
class PortInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Asset {
  std::string path;          // "/live.js"
  std::string content_type;  // "text/javascript; charset=utf-8"
  std::string body;
};

struct ServerConfig {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;  // 0: any free one
  std::vector<Asset> assets;  // "/" serves "/index.html"
};

// What pages do; called on the server's thread.
struct ServerEvents {
  std::function<void(int page)> opened;
  std::function<void(int page, const std::string &text)> message;
  std::function<void(int page, const std::string &why)> refused;  // a frame it could not read
  // clean: the page closed the connection itself (a close frame), not lost it.
  std::function<void(int page, bool clean)> closed;
};

// The Host header names this server (the port must match); only then is a request answered.
bool host_allowed(std::string_view host, std::string_view bind, std::uint16_t port);
// A WebSocket's Origin is the page's own: http:// and the host it reached us by.
bool origin_allowed(std::string_view origin, std::string_view host);

class Server {
 public:
  // Binds and listens; throws PortInUse, or std::runtime_error for another reason.
  Server(ServerConfig config, ServerEvents events);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:8080/"
  void start();
  // Thread-safe; a page that is gone is skipped. A page whose queue is full (it reads too slowly)
  // loses the message: the stream of ticks goes on without it.
  void send(int page, std::string text);
  void broadcast(std::string text);
  // Closes every page (a close frame with `reason`), waits up to a second for them to go, and
  // stops the thread.
  void stop(const std::string &reason);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::run::live
