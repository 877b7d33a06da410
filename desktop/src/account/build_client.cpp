#include "account/calendar_oauth.hpp"
#include "build_client.hpp"

namespace desktop::account::calendar {

std::string_view build_client_description() {
  return kBuildOAuthClient.empty() ? std::string_view("{}") : kBuildOAuthClient;
}

}  // namespace desktop::account::calendar
