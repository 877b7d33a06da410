#include "adapters/application_identity/application_identity.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/files.hpp"
#include "common/text.hpp"

namespace vd::adapters::application_identity {

namespace fs = std::filesystem;

Result<std::string, Error> for_executable(const fs::path& executable) {
  fs::path dir = executable.parent_path();
  if (dir.empty()) return fail(Error{"Missing executable directory"});
  // Inside an application bundle the executable sits in Contents/MacOS.
  if (dir.filename() == "MacOS" && dir.parent_path().empty()) return fail(Error{"Missing bundle directory"});
  return std::string(kIdentity);
}

Result<std::string, Error> current() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error{ec.message()});
  return for_executable(exe);
}

std::string api_keys_service(std::string_view identity) { return std::string(identity) + ".api-keys"; }

std::string session_service(std::string_view identity, std::string_view cloud_base_address) {
  std::string address(cloud_base_address);
  for (char& c : address) {
    if (c == '/' || c == ':') c = '_';
  }
  return std::string(identity) + ".account.prd." + address;
}

SecretLookup keyring_lookup() {
  return [](std::string_view service, std::string_view account) {
    return platform::secrets::read_generic_password(service, account);
  };
}

}  // namespace vd::adapters::application_identity

namespace vd::adapters::cloud_api {

namespace {

using AK = AuthenticationError::Kind;
using platform::secrets::SecretError;

Result<std::string, AuthenticationError> lookup_token(std::string_view service,
                                                      const application_identity::SecretLookup& lookup) {
  auto r = lookup(service, application_identity::kSessionAccount);
  if (!r.ok()) {
    if (r.error().kind == SecretError::Kind::NotFound) return fail(AuthenticationError{AK::NotSignedIn, {}});
    return fail(AuthenticationError{AK::KeychainFailure, r.error().text()});
  }
  if (!is_valid_utf8(*r)) return fail(AuthenticationError{AK::KeychainFailure, "the session item is not UTF-8 text"});
  return std::move(*r);
}

bool keychain_failed(const Result<std::string, AuthenticationError>& r) {
  return !r.ok() && r.error().kind == AK::KeychainFailure;
}

AuthenticationError notification_failure() { return {AK::NotificationFailure, {}}; }

}  // namespace

Result<std::string, AuthenticationError> read_authentication(ports::TranscriptionProgressReporter* reporter,
                                                             std::string_view service) {
  return read_authentication(reporter, service, application_identity::keyring_lookup(), error_stream());
}

Result<std::string, AuthenticationError> read_authentication(ports::TranscriptionProgressReporter* reporter,
                                                             std::string_view service,
                                                             const application_identity::SecretLookup& lookup,
                                                             std::ostream& err) {
  if (reporter == nullptr) return lookup_token(service, lookup);

  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  bool started = false;
  bool notify_failed = false;
  {
    // A lookup may wait behind a keyring prompt: after 1 second the user is told why.
    std::jthread notifier([&] {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(1), [&] { return ended; })) return;
      lock.unlock();
      if (!reporter->authentication_started().ok()) {
        notify_failed = true;
        return;
      }
      err << "authentication_check_started: unlock the login keyring if your desktop asks for it\n" << std::flush;
      started = true;
    });
    auto result = lookup_token(service, lookup);
    {
      std::lock_guard lock(m);
      ended = true;
    }
    cv.notify_all();
    notifier.join();

    if (notify_failed) return fail(notification_failure());
    if (started) {
      // The reporter's finish event carries no flag here: a refused access follows as its own event.
      if (!reporter->authentication_finished().ok()) return fail(notification_failure());
      if (keychain_failed(result) && !reporter->authentication_access_failed().ok()) {
        return fail(notification_failure());
      }
      err << "authentication_check_finished: " << (result.ok() ? "ready" : "failed") << "\n" << std::flush;
      return result;
    }
    if (keychain_failed(result) && !reporter->authentication_access_failed().ok()) {
      return fail(notification_failure());
    }
    return result;
  }
}

}  // namespace vd::adapters::cloud_api
