#pragma once
// Transcript deep links: the application's link scheme, the link of one saved conversation,
// and links the system hands to the running application (a transcript, or the recording
// agent's drafts view), carried to the interface whether it has loaded yet or not.

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.hpp"
#include "backend/core/error.hpp"

namespace desktop::shell {

// The scheme of this build's links, derived from the application identifier. Every place that
// makes or accepts a link uses this one function, so a development build's links never open
// the release application.
std::string link_scheme(std::string_view application_identifier);

// "<scheme>://transcripts/<id>", the run identifier percent-encoded as one path segment.
// Fails with "Invalid transcript ID" for an identifier that could name another path.
backend::Result<std::string> transcript_link(std::string_view application_identifier, std::string_view id);

// The last link received from the system. Replaced by every new link, never cleared.
class PendingLink {
 public:
  void set(std::string link);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex lock_;
  std::optional<std::string> link_;
};

// Handles links the system opened with this application, in order: a link of this build's
// scheme (compared exactly) becomes the pending link, is sent as "transcript-deep-link" and
// brings the main window forward; any other link is skipped without a report.
void opened(std::string_view application_identifier, std::span<const std::string> urls, PendingLink& pending,
            backend::EventSink& events, const std::function<void()>& present_main_window);

// Calls `handler` with the URIs of every "open" signal of `app` (the application must be
// created with G_APPLICATION_HANDLES_OPEN). A second launch's links arrive here in the
// running instance.
using OpenHandler = std::function<void(const std::vector<std::string>& urls)>;
void forward_open_signal(GApplication* app, OpenHandler handler);

}  // namespace desktop::shell
