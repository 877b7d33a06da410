// The environment and program lookup every runtime worker is started with.

#include "adapters/runtime_workers/runtime_workers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace vd::adapters::runtime_workers {
namespace {

namespace fs = std::filesystem;

TEST(WorkerEnvironment, PassesOnlyTheAllowListAndAppliesSettings) {
  platform::Environment engine;
  engine.set("PATH", "/usr/bin:/bin");
  engine.set("HOME", "/home/someone");
  engine.set("LANG", "C.UTF-8");
  engine.set("TMPDIR", "/tmp/x");
  engine.set("OPENAI_API_KEY", "sk-secret");
  engine.set("PYANNOTE_API_KEY", "pk-secret");
  engine.set("HF_TOKEN", "hf-secret");
  engine.set("HUGGING_FACE_HUB_TOKEN", "hf-secret");
  engine.set("RIVIREZO_API_KEY", "r-secret");
  engine.set("AWS_SECRET_ACCESS_KEY", "aws-secret");
  engine.set("PYTHONPATH", "/elsewhere");
  engine.set("PYTHONHOME", "/elsewhere");
  engine.set("VIRTUAL_ENV", "/elsewhere");
  engine.set("LD_PRELOAD", "/tmp/evil.so");
  engine.set("VIDUZA_DAZO_BUNDLED_RUNTIME", "/opt/runtime");
  engine.set("HF_HUB_OFFLINE", "0");

  EXPECT_EQ(worker_environment(engine, {{"HF_HUB_OFFLINE", "1"}, {"PYTHONNOUSERSITE", "1"}}),
            (std::vector<std::string>{"HF_HUB_OFFLINE=1", "HOME=/home/someone", "LANG=C.UTF-8",
                                      "PATH=/usr/bin:/bin", "PYTHONNOUSERSITE=1", "TMPDIR=/tmp/x"}));
  EXPECT_TRUE(worker_environment(platform::Environment{}).empty());
}

TEST(ProgramPath, LooksOnlyInAbsoluteDirectoriesOfPath) {
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  fs::create_directories(dir.path() / "rel");
  for (const fs::path& p : {bin / "tool", dir.path() / "rel/tool", dir.path() / "tool"}) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), 0755);
  }
  std::ofstream(bin / "plain") << "not executable\n";
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());

  struct Case {
    const char* command;
    std::string path;
    std::string expected;
  } cases[] = {
      {"tool", "rel::.:" + bin.string(), (bin / "tool").string()},  // relative, empty and "." entries skipped
      {"tool", "rel::.", "tool"},                                   // only the current directory has it
      {"plain", bin.string(), "plain"},                             // not executable
      {"./tool", bin.string(), "./tool"},                           // a path stays as given
      {"/usr/bin/python3", "", "/usr/bin/python3"},
  };
  for (const auto& c : cases) {
    platform::Environment env;
    env.set("PATH", c.path);
    EXPECT_EQ(program_path(c.command, env), c.expected) << c.command << " with PATH=" << c.path;
  }
  fs::current_path(before);

  // Without PATH the system's own directories are searched.
  EXPECT_EQ(program_path("sh", platform::Environment{}), "/usr/bin/sh");
}

}  // namespace
}  // namespace vd::adapters::runtime_workers
