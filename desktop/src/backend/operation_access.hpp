#pragma once
// Whether work on a saved conversation or an auxiliary feature (retry, summary, relabel, name
// proposal, term suggestions, conversation candidates) can run now where it would run: its
// on-device parts need prepared local models, its cloud parts the account's processing access.
// A retry or a new summary is judged by the processing choice saved with the conversation.

#include <optional>
#include <string>
#include <vector>

#include "backend/context.hpp"
#include "common/json.hpp"

namespace desktop::backend {

// {"location", "route" (retry and summary only), "state"} for `operation`.
Result<vd::json::Value> operation_access(const Context& ctx, const Connection& connection, const std::string& operation,
                                         const std::optional<std::string>& conversation_id);

// `operation_access` as a go or an error: "processing_login_required", "local_preparation_required"
// or "processing_unavailable". The reason is noted on the current performance span.
Result<void> ensure_operation_access(const Context& ctx, const Connection& connection, const std::string& operation,
                                     const std::optional<std::string>& conversation_id);

// The distinct saved transcription languages of a conversation's inspect answer, ascending.
Result<std::vector<std::string>> retry_languages(const vd::json::Value& inspect);

}  // namespace desktop::backend
