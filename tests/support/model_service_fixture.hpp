#pragma once
// A fixture for a language-model service reached two ways: directly, at `provider_` (the base
// address the variable `base_variable` is set to), and through the product cloud's operation,
// with a signed-in session "session-tok". Both answer what `answer` (or `answer_streamed`) set
// last.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>

#include "adapters/account_auth/account_auth.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_server.hpp"

namespace vd::test {

class ModelServiceFixture : public ::testing::Test {
 protected:
  // provider_path: the route the provider serves; cloud_operation: "<operation>" of /api/<operation>.
  ModelServiceFixture(std::string base_variable, std::string provider_path, std::string cloud_operation)
      : base_variable_(std::move(base_variable)),
        provider_path_(std::move(provider_path)),
        cloud_operation_(std::move(cloud_operation)) {}

  void SetUp() override {
    ::setenv(base_variable_.c_str(), provider_.base_url().c_str(), 1);
    ::setenv(adapters::account_auth::kApiBaseOverrideVariable, cloud_.api_base().c_str(), 1);
    adapters::cloud_api::set_session_lookup(
        [](std::string_view, std::string_view) -> Result<std::string, platform::secrets::SecretError> {
          return std::string("session-tok");
        });
    const auto serve = [this](const ReceivedRequest&, httplib::Response& res) {
      std::lock_guard lock(m_);
      if (streamed_bytes_ != 0) {
        streamed_sent_ = reply_streamed(res, streamed_bytes_);
        return;
      }
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    provider_.route("POST", provider_path_, serve);
    cloud_.server().route("POST", "/api/" + cloud_operation_, serve);
  }
  void TearDown() override {
    ::unsetenv(base_variable_.c_str());
    ::unsetenv(adapters::account_auth::kApiBaseOverrideVariable);
    adapters::cloud_api::set_session_lookup(nullptr);
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(m_);
    status_ = status;
    body_ = std::move(body);
    streamed_bytes_ = 0;
  }
  // A success of `bytes` bytes made as they are sent (reply_streamed).
  void answer_streamed(std::uint64_t bytes) {
    std::lock_guard lock(m_);
    streamed_bytes_ = bytes;
  }
  // What the connection took of the last streamed answer before its client stopped reading.
  std::uint64_t streamed_sent() {
    std::lock_guard lock(m_);
    return streamed_sent_ ? streamed_sent_->load() : 0;
  }

  FakeServer provider_;
  FakeCloud cloud_;

 private:
  std::string base_variable_;
  std::string provider_path_;
  std::string cloud_operation_;
  std::mutex m_;
  int status_ = 200;
  std::string body_;
  std::uint64_t streamed_bytes_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> streamed_sent_;
};

}  // namespace vd::test
