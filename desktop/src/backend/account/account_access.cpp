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

class NoAccount final : public ProcessingAccess {
 public:
  Result<std::string> processing_access() override { return std::string("login_required"); }
};

}  // namespace

std::shared_ptr<ProcessingAccess> system_account_access(const Context& ctx) {
  return std::make_shared<AccountStatusAccess>(ctx);
}

Result<std::string> processing_access(const Context& ctx) {
  if (!ctx.account) return NoAccount().processing_access();
  return ctx.account->processing_access();
}

}  // namespace desktop::backend
