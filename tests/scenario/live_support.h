// Live runs from a test: the built orvane-sim started with --live and read line by line as it
// runs, a WebSocket client that speaks to its page server, and headless Chromium driven over its
// DevTools pipe (pages loaded, keys pressed, the page's state read back).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Before Asio: 1.74 uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/scenario/run_support.h"

namespace simtest {

using nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// orvane-sim --live, its output read as it comes. A guard (timeout) ends it if a test goes wrong.
class LiveProcess {
 public:
  explicit LiveProcess(const std::string &args) {
    p_ = ::popen(
        ("timeout 120 " + std::string(ORVANE_SIM) + " --quiet --live " + args + " 2>&1").c_str(),
        "r");
  }
  ~LiveProcess() {
    if (p_) finish();
  }
  // Reads lines until one holds `what`; returns it (empty when the program ended first).
  std::string wait_for(const std::string &what) {
    char line[4096];
    while (p_ && std::fgets(line, sizeof line, p_)) {
      out_ += line;
      if (std::string(line).find(what) != std::string::npos) return line;
    }
    return {};
  }
  // The port of the page, from "live: http://127.0.0.1:PORT/".
  int port() {
    const std::string l = wait_for("live: http://");
    const auto at = l.find("127.0.0.1:");
    return at == std::string::npos ? -1 : std::stoi(l.substr(at + 10));
  }
  // Reads the rest and waits for the exit status.
  int finish() {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p_)) > 0)
      out_.append(buf, n);
    const int w = ::pclose(p_);
    p_ = nullptr;
    status_ = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return status_;
  }
  const std::string &out() const { return out_; }

 private:
  FILE *p_ = nullptr;
  std::string out_;
  int status_ = -1;
};

// A page's WebSocket, as a browser would open it (or, for the refusals, as it should not).
class WsClient {
 public:
  // The handshake's error, empty when connected.
  std::string connect(int port, const std::string &origin, const std::string &host = "") {
    const std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    try {
      asio::ip::tcp::resolver r(io_);
      auto ep = r.resolve("127.0.0.1", std::to_string(port));
      beast::get_lowest_layer(ws_).connect(ep);
      ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type &req) {
        if (!origin.empty()) req.set(beast::http::field::origin, origin);
      }));
      ws_.handshake(h, "/ws");
      ws_.text(true);
      return {};
    } catch (const std::exception &e) {
      return e.what();
    }
  }
  void send(const std::string &text) { ws_.write(asio::buffer(text)); }
  void send_binary(const std::string &bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
    ws_.text(true);
  }
  // The next message of this type, skipping others (ticks); none within the time: nullopt.
  std::optional<json> next(const std::string &type, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < until) {
      beast::flat_buffer buf;
      bool done = false;
      beast::error_code err;
      ws_.async_read(buf, [&](beast::error_code ec, std::size_t) {
        done = true;
        err = ec;
      });
      io_.restart();
      io_.run_for(until - std::chrono::steady_clock::now());
      if (!done) {
        beast::get_lowest_layer(ws_).cancel();
        io_.restart();
        io_.run();
        return std::nullopt;
      }
      if (err) return std::nullopt;
      json j = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (j.is_object() && j.value("type", "") == type) return j;
    }
    return std::nullopt;
  }
  void close() { ws_.close(websocket::close_code::normal); }
  // Gone without a word: the connection cut, as a crashed browser or a dropped network leaves it.
  void drop() { beast::get_lowest_layer(ws_).socket().close(); }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
};

// A live run as the tests start it: a scratch folder of its own, orvane-sim --live on any free
// port (no report; its log and its recorded flight in that folder) with the caller's options, and
// the port its page is served on once it serves (0 or less when it never did).
class LiveRun : public LiveProcess {
 public:
  LiveRun(const std::string &name, const std::string &args)
      : LiveRun(Folder{scratch_dir(name)}, args) {}

  const std::filesystem::path dir, rec, log;
  // The page's port, read once as the run starts (it hides the reading of it).
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connects a page's socket from the run's own origin and says hello; the handshake's error,
  // empty when connected.
  std::string join(WsClient &ws) const {
    const std::string error = ws.connect(port_, origin());
    if (error.empty()) ws.send(R"({"type":"hello"})");
    return error;
  }
  // After the run: what differs when its recorded flight is flown again without --live (the exit
  // status, the run hash, the log), empty when nothing does.
  std::string replay_differs() const {
    const std::filesystem::path again = dir / "replay.csv";
    const Run replay = orvane_sim(rec.string() + " --report '' --log " + again.string());
    if (replay.status != 0)
      return "the replay exited with " + std::to_string(replay.status) + ":\n" + replay.out;
    const std::string live_hash = printed(out(), "run hash: "),
                      replay_hash = printed(replay.out, "run hash: ");
    if (replay_hash != live_hash)
      return "run hash " + replay_hash + " replayed, " + live_hash + " live";
    if (read_text(again) != read_text(log)) return "the replay's log differs from the live run's";
    return {};
  }

 private:
  struct Folder {
    std::filesystem::path path;
  };
  LiveRun(const Folder &f, const std::string &args)
      : LiveProcess(args + " --port 0 --report '' --log " + (f.path / "live.csv").string() +
                    " --record " + (f.path / "flown.toml").string()),
        dir(f.path),
        rec(f.path / "flown.toml"),
        log(f.path / "live.csv"),
        port_(LiveProcess::port()) {}

  int port_;
};

inline std::string chromium() {
  for (const char *b : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"})
    if (std::filesystem::exists(b)) return b;
  return {};
}

// Headless Chromium on its DevTools pipe (fd 3 commands in, fd 4 answers out, each message ended
// by a NUL), one page attached.
class Browser {
 public:
  Browser(const std::string &exe, const std::filesystem::path &profile) {
    int to_chrome[2], from_chrome[2];
    if (::pipe(to_chrome) != 0 || ::pipe(from_chrome) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Its own process group: the installed command is a wrapper that starts the browser as
      // its child, and the whole group goes at the end.
      ::setpgid(0, 0);
      ::dup2(to_chrome[0], 3);
      ::dup2(from_chrome[1], 4);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string dir = "--user-data-dir=" + profile.string();
      ::execl(exe.c_str(), exe.c_str(), "--headless", "--no-sandbox", "--disable-gpu",
              "--disable-extensions", "--remote-debugging-pipe", "--use-gl=swiftshader",
              "--enable-unsafe-swiftshader", dir.c_str(), "about:blank", (char *)nullptr);
      ::_exit(127);
    }
    ::close(to_chrome[0]);
    ::close(from_chrome[1]);
    in_ = to_chrome[1];
    out_ = from_chrome[0];
    const json t = call("Target.createTarget", {{"url", "about:blank"}}, "");
    const json a =
        call("Target.attachToTarget",
             {{"targetId", t.value("/result/targetId"_json_pointer, "")}, {"flatten", true}}, "");
    session_ = a.value("/result/sessionId"_json_pointer, "");
  }
  ~Browser() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      // The browser's own processes outlive the wrapper by a second or two, still writing to
      // their profile: all gone before the caller removes it.
      for (int i = 0; i < 200 && ::kill(-pid_, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      ::kill(-pid_, SIGKILL);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  bool ready() const { return !session_.empty(); }

  json call(const std::string &method, const json &params, const std::string &session) {
    json m = {{"id", ++id_}, {"method", method}, {"params", params}};
    if (!session.empty()) m["sessionId"] = session;
    const std::string text = m.dump() + std::string(1, '\0');
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    for (;;) {
      const std::optional<json> r = read_message(30000);
      if (!r) return {};
      if (r->value("id", -1) == id_) return *r;
    }
  }
  json page(const std::string &method, const json &params) {
    return call(method, params, session_);
  }
  void navigate(const std::string &url) { page("Page.navigate", {{"url", url}}); }
  // The value of a script run in the page (returned by value).
  json eval(const std::string &expr) {
    const json r = page("Runtime.evaluate", {{"expression", expr}, {"returnByValue", true}});
    return r.value("/result/result/value"_json_pointer, json());
  }
  // A real key event, as the keyboard gives it: code "KeyG", key "g", Windows key code 71.
  void key(bool down, const std::string &code, const std::string &key, int vk) {
    page("Input.dispatchKeyEvent", {{"type", down ? "keyDown" : "keyUp"},
                                    {"code", code},
                                    {"key", key},
                                    {"windowsVirtualKeyCode", vk}});
  }

 private:
  std::optional<json> read_message(int timeout_ms) {
    for (;;) {
      const auto nul = buf_.find('\0');
      if (nul != std::string::npos) {
        json j = json::parse(buf_.substr(0, nul), nullptr, false);
        buf_.erase(0, nul + 1);
        return j;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int id_ = 0;
  std::string session_, buf_;
};

// Polls `done` (a page or program condition) every 50 ms for up to `seconds`.
template <class F>
bool eventually(F done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace simtest
