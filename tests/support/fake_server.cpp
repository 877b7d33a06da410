#include "support/fake_server.hpp"

#include <chrono>
#include <regex>
#include <stdexcept>

namespace vd::test {

struct FakeServer::Route {
  std::string method;
  std::regex pattern;
  Handler handler;
};

std::string ReceivedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) { start(); }

FakeServer::FakeServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("fake server: cannot load the TLS certificate or key");
  start();
}

void FakeServer::start() {
  auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    std::vector<FormPartSeen> form;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            form.push_back({part.name, part.filename.empty() ? std::nullopt : std::optional(part.filename),
                            part.content_type.empty() ? std::nullopt : std::optional(part.content_type), {}});
            return true;
          },
          [&](const char* data, std::size_t n) {
            form.back().data.append(data, n);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
      });
    }
    serve(req, body, std::move(form), res);
  };
  auto without_body = [this](const httplib::Request& req, httplib::Response& res) { serve(req, {}, {}, res); };
  server_->set_tcp_nodelay(true);
  server_->Get(".*", without_body);
  server_->Delete(".*", without_body);
  server_->Post(".*", with_body);
  server_->Put(".*", with_body);
  server_->Patch(".*", with_body);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeServer::~FakeServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::route(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

void FakeServer::serve(const httplib::Request& req, const std::string& body, std::vector<FormPartSeen> form,
                       httplib::Response& res) {
  ReceivedRequest r{req.method, req.path, req.target, {}, req.headers, body, std::move(form)};
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Later routes win, so a test can replace an answer set up earlier.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      std::smatch m;
      if (it->method == req.method && std::regex_match(req.path, m, it->pattern)) {
        for (const auto& g : m) r.matches.push_back(g.str());
        handler = it->handler;
        break;
      }
    }
    requests_.push_back(r);
  }
  if (!handler) {
    res.status = 404;
    return;
  }
  handler(r, res);
}

std::vector<ReceivedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void reply_json(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_content(json, "application/json");
}

std::shared_ptr<std::atomic<std::uint64_t>> reply_streamed(httplib::Response& res, std::uint64_t total,
                                                           bool declare_length, int status) {
  static const std::string kOpening = R"({"items":[)";
  static const std::string kBlanks(65536, ' ');
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  res.status = status;
  // Writes the piece that starts at `offset`: the opening first, then blanks up to `total`.
  const auto write_next = [sent, total](std::uint64_t offset, httplib::DataSink& sink) {
    const std::string& piece = offset == 0 ? kOpening : kBlanks;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - offset));
    if (!sink.write(piece.data(), n)) return false;
    *sent += n;
    return true;
  };
  if (declare_length) {
    res.set_content_provider(static_cast<std::size_t>(total), "application/json",
                             [write_next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return write_next(offset, sink);
                             });
  } else {
    res.set_chunked_content_provider("application/json", [write_next, sent, total](std::size_t, httplib::DataSink& sink) {
      if (*sent >= total) {
        sink.done();
        return true;
      }
      return write_next(*sent, sink);
    });
  }
  return sent;
}

}  // namespace vd::test
