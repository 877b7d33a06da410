#include "backend/account/account_access.hpp"

#include "backend/account/account_session.hpp"

namespace desktop::backend {

namespace {

class AccountStatusAccess final : public ProcessingAccess {
 public:
  explicit AccountStatusAccess(const Context& ctx) : ctx_(ctx) {}
  Result<std::string> processing_access() override { return account_processing_access(ctx_); }

 private:
  const Context& ctx_;
};

}  // namespace

std::shared_ptr<ProcessingAccess> system_account_access(const Context& ctx) {
  return std::make_shared<AccountStatusAccess>(ctx);
}

}  // namespace desktop::backend
