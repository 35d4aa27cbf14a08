/*
 * Runs a cpp-httplib server on a loopback port chosen at construction, listening on its own
 * thread. Requests of every method and path go to handle(), which records them and picks a reply.
 * Delays and paced bodies wait on stopping_cv_, so the destructor can cut them short before
 * stopping the server. ClosedPort binds a loopback socket without listening.
 */
#include "fakes/fake_http_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace fakes {

FakeHttpServer::FakeHttpServer() {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  // Every path, line breaks included (a decoded "%0A" is one), which "." does not match.
  const std::string any = R"([\s\S]*)";
  server_.Get(any, handler);
  server_.Post(any, handler);
  server_.Put(any, handler);
  server_.Patch(any, handler);
  server_.Delete(any, handler);
  // Binding before the thread starts makes port_ known when the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake HTTP server could not bind a port");
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    // Set whenever listening returns, even on failure, so the destructor's wait loop ends.
    listener_done_ = true;
  });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    // Raised before stop() so that replies paused in a delay, or between pieces, return rather
    // than hold the server up.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // stop() does nothing until the accept loop has started.
  while (!server_.is_running() && !listener_done_) std::this_thread::yield();
  server_.stop();
  listener_.join();
}

std::string FakeHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpServer::reply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

std::vector<SeenRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

SeenRequest FakeHttpServer::last() const {
  std::lock_guard lock(mutex_);
  return seen_.empty() ? SeenRequest{} : seen_.back();
}

void FakeHttpServer::handle_with(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeHttpServer::handle(const httplib::Request& request, httplib::Response& response) {
  SeenRequest seen{.method = request.method,
                   .path = request.path,
                   .target = request.target,
                   .body = request.body};
  for (const auto& [name, value] : request.headers) seen.headers.emplace(name, value);
  for (const auto& [name, file] : request.files)
    seen.form.emplace(name, FormPart{file.content, file.filename, file.content_type});

  ScriptedReply reply;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
    if (!queue_.empty()) {
      // The queued reply also becomes current_, so it repeats once the queue runs dry; a handler's
      // replies never change current_.
      current_ = std::move(queue_.front());
      queue_.pop_front();
      reply = current_;
    } else if (handler_) {
      handler = handler_;
    } else {
      reply = current_;
    }
  }
  // Runs outside the lock, so the handler may call reply() or requests().
  if (handler) reply = handler(seen);
  if (reply.delay.count() > 0) pause(reply.delay);
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (!reply.chunked && !reply.paced) {
    response.set_content(reply.body, reply.content_type);
    return;
  }
  // Several small pieces rather than one, so that a client counting what it has read is tested
  // across reads.
  const std::size_t size = reply.body.size();
  // The body moves into the provider, which is why size was read first.
  auto provider = [this, body = std::move(reply.body),
                   chunk_bytes = std::max<std::size_t>(1, reply.chunk_bytes),
                   chunk_delay = reply.chunk_delay](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= body.size()) {
      sink.done();
      return true;
    }
    // No pause comes before the first piece. Returning false once the server stops aborts the
    // response.
    if (offset > 0 && chunk_delay.count() > 0 && !pause(chunk_delay)) return false;
    const std::size_t length = std::min(chunk_bytes, body.size() - offset);
    return sink.write(body.data() + offset, length);
  };
  if (reply.chunked) {
    response.set_chunked_content_provider(reply.content_type, std::move(provider));
    return;
  }
  // Announces size as Content-Length up front. The provider ignores the offered length and writes
  // one piece per call.
  response.set_content_provider(
      size, reply.content_type,
      [provider = std::move(provider)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return provider(offset, sink);
      });
}

bool FakeHttpServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // With a predicate, wait_for returns true when stopping_ was raised, so the negation is true
  // only when the full delay passed.
  return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The zeroed address leaves port 0, asking the kernel for any free port; getsockname then reads
  // which one it picked.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // If creating, binding or reading the socket fails, port_ stays 0.
    port_ = ntohs(address.sin_port);
  }
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace fakes
