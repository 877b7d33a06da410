// Estimates of a start request: a refined estimate runs at most once at a time, while a plain one
// never waits for it. The engine is a stub whose refined estimate waits for the test's release.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "backend/core/table.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

constexpr const char* kStub = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/calls"
case "$*" in
  *"sources location"*) printf '{"recording_root":"/recordings"}\n' ;;
  *--refine*)
    touch "$dir/refining"
    n=0
    while [ ! -e "$dir/release" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done
    printf '{"refined":true}\n' ;;
  *) printf '{"plain":true}\n' ;;
esac
)";

TEST(TranscriptionEstimate, OneRefinedAtATimeAndPlainNeverWaits) {
  vd::test::TempDir dir;
  const fs::path stub = dir.path() / "viduza-dazo";
  std::ofstream(stub) << kStub;
  ::chmod(stub.c_str(), 0755);
  desktop::backend::Context ctx(dir.path() / "state", {}, {"PATH=/usr/bin:/bin"});
  desktop::backend::Connection connection;
  connection.cli_path = stub.string();
  connection.working_directory = dir.path().string();
  ctx.set_connection(connection);
  const auto* estimate = desktop::backend::find_command("transcription_estimate");
  ASSERT_NE(estimate, nullptr);
  const auto args = [](bool refine) {
    auto v = vd::json::parse(
        std::string(R"({"request":{"settings":{"pipeline":"default","keywords":[],"microphone":{"mode":"plain"},)"
                    R"("applications":[]},"input":{"kind":"recording","start_ms":1,"end_ms":2},)"
                    R"("language_overrides":{}},"refine":)") +
        (refine ? "true" : "false") + "}");
    return v.ok() ? *v : Value();
  };

  auto first = std::async(std::launch::async, [&] { return desktop::backend::dispatch(ctx, *estimate, args(true)); });
  ASSERT_TRUE(vd::test::eventually([&] { return fs::exists(dir.path() / "refining"); }, std::chrono::minutes(1),
                                   std::chrono::milliseconds(20)));
  auto second = desktop::backend::dispatch(ctx, *estimate, args(true));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().display(), "estimate_busy");
  auto plain = desktop::backend::dispatch(ctx, *estimate, args(false));
  ASSERT_TRUE(plain.ok()) << plain.error().display();
  EXPECT_EQ(plain->to_compact(), R"({"plain":true})");

  std::ofstream(dir.path() / "release") << "";
  auto refined = first.get();
  ASSERT_TRUE(refined.ok()) << refined.error().display();
  EXPECT_EQ(refined->to_compact(), R"({"refined":true})");
  // The lock is free again once the refined estimate answered.
  EXPECT_TRUE(desktop::backend::dispatch(ctx, *estimate, args(true)).ok());

  std::ifstream in(dir.path() / "calls");
  const std::string calls{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(calls.find("sources estimate --root=/recordings --request-json={"), std::string::npos) << calls;
}

}  // namespace
