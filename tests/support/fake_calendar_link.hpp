#pragma once
// The stand-in for the desktop's CalendarLink port: a connection keeps the client id it was
// given, a sync asks for the calendar to be reconnected, and each watcher launch is counted.

#include <filesystem>
#include <string>

#include "backend/calendar/calendar_account.hpp"

namespace desktop::test {

struct FakeCalendarLink : backend::CalendarLink {
  using Error = vd::adapters::calendar::CalendarError;

  vd::Result<void, Error> connect(const std::filesystem::path&,
                                  const vd::adapters::calendar::OAuthClient& client) override {
    client_id = client.client_id;
    return {};
  }
  vd::Result<void, Error> sync(vd::domain::CalendarState&, const vd::adapters::calendar::Store&) override {
    return vd::fail(Error::reconnect());
  }
  backend::Result<void> launch(const backend::Context&) override {
    ++launches;
    return {};
  }
  std::string client_id;
  int launches = 0;
};

}  // namespace desktop::test
