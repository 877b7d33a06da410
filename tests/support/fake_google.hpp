#pragma once
// A loopback Google for calendar tests: the token endpoint, calendar-list pages and event pages
// by calendar, each as the test sets them. Event requests are counted per calendar.

#include <httplib.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_server.hpp"

namespace vd::test {

struct FakeGoogle {
  FakeServer server;
  std::mutex mutex;  // held by a test that changes the answers while a pass may run
  int token_status = 200;
  std::string token_body = R"({"access_token": "tok", "expires_in": 3600})";
  // One page per entry; a page's "nextPageToken" names the next as "p1", "p2", ...
  std::vector<std::string> list_pages{
      R"({"items": [{"id": "me@example.com", "summary": "Me", "primary": true}, {"id": "team", "summary": "Team"}]})"};
  // Answers by calendar id, one per page, in order, the last repeated; a status other than 200
  // is sent as is. A calendar without answers has no events.
  std::map<std::string, std::vector<std::pair<int, std::string>>> events;
  std::map<std::string, std::size_t> served;  // event requests by calendar id

  FakeGoogle() {
    server.route("POST", "/token", [this](const ReceivedRequest&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      reply_json(res, token_status, token_body);
    });
    server.route("GET", "/calendar/v3/users/me/calendarList", [this](const ReceivedRequest& req,
                                                                     httplib::Response& res) {
      std::lock_guard lock(mutex);
      const bool later = req.target.find("pageToken=") != std::string::npos;
      reply_json(res, 200, list_pages.at(later ? static_cast<std::size_t>(req.target.back() - '0') : 0));
    });
    server.route("GET", "/calendar/v3/calendars/(.+)/events", [this](const ReceivedRequest& req,
                                                                   httplib::Response& res) {
      std::lock_guard lock(mutex);
      const std::string& id = req.matches.at(1);
      const std::size_t seen = served[id]++;
      const auto& pages = events[id];
      if (pages.empty()) {
        reply_json(res, 200, R"({"items": []})");
        return;
      }
      const auto& [status, body] = pages.at(std::min(seen, pages.size() - 1));
      reply_json(res, status, body);
    });
  }

  int events_of(const std::string& id) {
    std::lock_guard lock(mutex);
    return static_cast<int>(served[id]);
  }
};

}  // namespace vd::test
