#pragma once
// The stand-in for the desktop's AccountService port: notes every account step and answers as the
// test set it.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "backend/calendar/calendar_account.hpp"

namespace desktop::test {

struct FakeAccount : backend::AccountService {
  using R = backend::AccountResult<AccountService::SignIn>;
  std::optional<std::string> token = "current";
  bool has_session = true;
  R sign_in_answer = SignIn{std::string("fresh")};
  backend::AccountResult<void> confirm_answer = {};
  backend::AccountResult<void> register_answer = {};
  std::vector<std::string> steps;

  backend::AccountResult<std::optional<std::string>> stored_token() override { return token; }
  backend::AccountResult<std::optional<Session>> session(const std::string& t) override {
    steps.push_back("session " + t);
    if (!has_session) return std::optional<Session>();
    return std::optional<Session>(Session{"u1", "me@example.com"});
  }
  R passkey_sign_in(const std::atomic<bool>&) override {
    steps.push_back("passkey sign-in");
    return sign_in_answer;
  }
  R sign_in(const std::string& email, const std::string& code) override {
    steps.push_back("sign-in " + email + " [" + code + "]");
    return sign_in_answer;
  }
  backend::AccountResult<void> confirm_reauthentication(const std::string& c, const std::string& f) override {
    steps.push_back("confirm " + c + " " + f);
    return confirm_answer;
  }
  void sign_out(const std::string& t) override { steps.push_back("sign-out " + t); }
  backend::AccountResult<void> register_passkey(const std::string& t, const std::atomic<bool>&) override {
    steps.push_back("register " + t);
    return register_answer;
  }
  void bring_main_window_to_front() override { steps.push_back("front"); }
};

}  // namespace desktop::test
