// The loopback server of the HTTP benchmark, in a process of its own so that the client's
// memory is measured alone: GET /small answers "ok"; PUT or POST /upload reads the body in
// pieces, keeps only its length, and answers with it. Prints its port on standard output.
//
//   bench_http_server            (runs until killed)

#include <httplib.h>

#include <cstdio>
#include <string>

int main() {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000000);
  server.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  auto upload = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
    std::size_t bytes = 0;
    reader([&](const char*, std::size_t n) {
      bytes += n;
      return true;
    });
    res.set_content(std::to_string(bytes), "text/plain");
  };
  server.Put("/upload", upload);
  server.Post("/upload", upload);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
