#pragma once
// The stand-in for the updater's Keyring port: items held in memory by service and account.
// Told that it `crashes`, every use ends abnormally instead, as a crashing task would.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "desktop_update/client.hpp"

namespace desktop::test {

class FakeKeyring final : public desktop_update::Keyring {
 public:
  using Code = desktop_update::Code;
  std::map<std::pair<std::string, std::string>, std::string> items;
  bool crashes = false;

  vd::Result<std::optional<std::string>, Code> read(std::string_view service, std::string_view account) override {
    if (crashes) throw std::runtime_error("keyring crashed");
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  vd::Result<void, Code> store(std::string_view service, std::string_view account, std::string_view data) override {
    if (crashes) throw std::runtime_error("keyring crashed");
    items[{std::string(service), std::string(account)}] = std::string(data);
    return {};
  }
};

}  // namespace desktop::test
