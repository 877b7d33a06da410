// The voice library store: samples, embeddings and names through their life (registered,
// renamed, retired), the listing rules, replacement of a sample pair that is all or nothing,
// with a half-done replacement put back by the next operation, and embeddings of a retired model
// made again from their samples.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/conversation_library/speaker_store.hpp"
#include "support/fake_embedder.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vd::adapters::FileSystemSpeakerStore;
using vd::adapters::SpeakerNames;
using vd::domain::KnownSpeakerEmbedding;
using SpeakerKind = vd::ports::SpeakerStoreError::Kind;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

KnownSpeakerEmbedding embedding(const std::string& id, float x) { return {id, "voice-model", {x, 0.5f, -1.25f}}; }

class SpeakerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", locks_.path().c_str(), 1), 0); }
  void TearDown() override { ::unsetenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT"); }

  fs::path text_root() const { return dir_.path() / "text"; }
  fs::path audio_root() const { return dir_.path() / "audio"; }
  fs::path wav(const std::string& id) const { return audio_root() / "speakers" / (id + ".wav"); }
  fs::path emb(const std::string& id) const { return text_root() / "speakers" / (id + ".embedding.json"); }
  fs::path backup(const std::string& id) const { return text_root() / "speakers" / (id + ".replacement.json"); }

  vd::test::TempDir dir_;
  vd::test::TempDir locks_;
  FileSystemSpeakerStore store_{dir_.path() / "text", dir_.path() / "audio"};
};

TEST_F(SpeakerStoreTest, ASpeakerIsRegisteredRenamedAndRetiredForGood) {
  auto empty = store_.list_sample_entries();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(store_.create_sample("alice", "Alice A", bytes("WAV-a"), embedding("alice", 0.25f)).ok());
  ASSERT_TRUE(store_.create_sample("Zed", "Zed", bytes("WAV-z"), embedding("Zed", 1.0f)).ok());
  EXPECT_EQ(slurp(emb("alice")), "{\n  \"speaker_id\": \"alice\",\n  \"model\": \"voice-model\",\n  \"vector\": [\n"
                                 "    0.25,\n    0.5,\n    -1.25\n  ]\n}");
  auto read = store_.read_embedding("alice");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(*read, embedding("alice", 0.25f));
  EXPECT_EQ(store_.read_sample("alice")->wav, bytes("WAV-a"));

  ASSERT_TRUE(store_.rename_speaker("alice", "Alice Liddell").ok());
  auto listed = store_.list_sample_entries();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // Byte order: upper-case Z before lower-case a.
  EXPECT_EQ((*listed)[0].speaker_id, "Zed");
  EXPECT_EQ((*listed)[1].speaker_id, "alice");
  EXPECT_EQ((*listed)[1].display_name, "Alice Liddell");
  EXPECT_EQ((*listed)[1].sample_path, wav("alice"));

  // Creating over an existing sample, or after removal, is refused; the name stays reserved.
  EXPECT_EQ(store_.create_sample("alice", "A", bytes("x"), embedding("alice", 0)).error(),
            (vd::ports::SpeakerStoreError{SpeakerKind::SampleExists, "alice"}));
  ASSERT_TRUE(store_.remove_sample("Zed").ok());
  EXPECT_FALSE(fs::exists(wav("Zed")));
  EXPECT_FALSE(fs::exists(emb("Zed")));
  EXPECT_EQ(*store_.list_samples(), std::vector<std::string>{"alice"});
  EXPECT_TRUE(SpeakerNames::load(text_root() / "speakers")->entries().contains("Zed"));
  EXPECT_EQ(store_.create_sample("Zed", "Zed", bytes("x"), embedding("Zed", 0)).error(),
            (vd::ports::SpeakerStoreError{SpeakerKind::ReservedByHistory, "Zed"}));
  EXPECT_EQ(store_.remove_sample("Zed").error(), (vd::ports::SpeakerStoreError{SpeakerKind::SampleNotFound, "Zed"}));
}

TEST_F(SpeakerStoreTest, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::string id, name, embedded_id, error;
  } cases[] = {
      {"UNKNOWN_5", "x", "UNKNOWN_5", "invalid speaker ID: UNKNOWN_5"},
      {"UNKNOWN_+5", "x", "UNKNOWN_+5", "invalid speaker ID: UNKNOWN_+5"},
      {" bob", "x", " bob", "invalid speaker ID:  bob"},
      {"../bob", "x", "../bob", "invalid speaker ID: ../bob"},
      {"bob", "Bob\t", "bob", "invalid speaker display name: Bob\t"},
      {"bob", "Bob", "carol", "failed to write speaker embedding: speaker ID mismatch: expected bob, got carol"},
  };
  for (const auto& c : cases) {
    auto r = store_.create_sample(c.id, c.name, bytes("w"), embedding(c.embedded_id, 0));
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_FALSE(fs::exists(audio_root() / "speakers"));
  for (const char* id : {"UNKNOWN_0", "UNKNOWN_x"})
    EXPECT_TRUE(store_.create_sample(id, "x", bytes("w"), embedding(id, 0)).ok()) << id;
}

TEST_F(SpeakerStoreTest, OnlyLowerCaseWavEntriesAreListedAndMissingPairsAreReported) {
  for (const char* name : {"a.WAV", "b.wav", "c.wav.txt"}) {
    fs::create_directories(audio_root() / "speakers");
    std::ofstream(audio_root() / "speakers" / name) << "w";
  }
  EXPECT_EQ(*store_.list_samples(), std::vector<std::string>{"b"});
  // A sample without an embedding reads, its embedding does not.
  EXPECT_TRUE(store_.read_sample("b").ok());
  EXPECT_EQ(store_.read_embedding("b").error().text(), "speaker sample was not found: b");
  // An embedding file written under the older key reads; one for another speaker does not.
  fs::create_directories(text_root() / "speakers");
  std::ofstream(emb("b")) << R"({"speaker_name":"b","model":"m","vector":[1,2]})";
  EXPECT_EQ(store_.read_embedding("b")->vector, (std::vector<float>{1, 2}));
  std::ofstream(emb("b"), std::ios::trunc) << R"({"speaker_id":"c","model":"m","vector":[1]})";
  EXPECT_EQ(store_.read_embedding("b").error().text(),
            "failed to read speaker embedding: speaker ID mismatch: expected b, got c");
}

TEST_F(SpeakerStoreTest, AReplacementSwapsThePairAndKeepsTheName) {
  ASSERT_TRUE(store_.create_sample("alice", "Alice", bytes("OLD"), embedding("alice", 1)).ok());
  EXPECT_EQ(store_.replace_sample("alice", bytes("NEW"), embedding("bob", 2)).error().text(),
            "failed to write speaker embedding: speaker ID mismatch");
  EXPECT_EQ(store_.replace_sample("nobody", bytes("NEW"), embedding("nobody", 2)).error().text(),
            "speaker sample was not found: nobody");
  EXPECT_FALSE(fs::exists(backup("nobody")));

  ASSERT_TRUE(store_.replace_sample("alice", bytes("NEW"), embedding("alice", 2)).ok());
  EXPECT_EQ(slurp(wav("alice")), "NEW");
  EXPECT_EQ(store_.read_embedding("alice")->vector[0], 2.0f);
  EXPECT_EQ(store_.list_sample_entries()->at(0).display_name, "Alice");
  EXPECT_FALSE(fs::exists(backup("alice")));
  for (const auto& p : {wav("alice"), emb("alice")}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
}

TEST_F(SpeakerStoreTest, ALeftoverBackupIsPutBackBeforeTheNextOperation) {
  ASSERT_TRUE(store_.create_sample("alice", "Alice", bytes("NEW"), embedding("alice", 2)).ok());
  ASSERT_TRUE(store_.create_sample("bob", "Bob", bytes("BOB-NEW"), embedding("bob", 3)).ok());
  // alice crashed after her new pair was written; bob had no embedding before his replacement.
  // The id inside the backup, not its file name, says which speaker is restored.
  std::ofstream(backup("alice")) << R"({"speaker_id":"alice","audio":[79,76,68],"embedding":[123,125]})";
  std::ofstream(text_root() / "speakers" / "whatever.replacement.json") << R"({"speaker_id":"bob","audio":[66]})";

  auto listed = store_.list_samples();
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(slurp(wav("alice")), "OLD");
  EXPECT_EQ(slurp(emb("alice")), "{}");
  EXPECT_EQ(slurp(wav("bob")), "B");
  EXPECT_FALSE(fs::exists(emb("bob")));
  EXPECT_FALSE(fs::exists(backup("alice")));
  EXPECT_FALSE(fs::exists(text_root() / "speakers" / "whatever.replacement.json"));

  // A backup that cannot be read blocks every operation until it is mended.
  std::ofstream(backup("carol")) << "not json";
  auto blocked = store_.list_samples();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind, SpeakerKind::NameRegistry);
  EXPECT_TRUE(blocked.error().text().starts_with("speaker name registry failed: speaker replacement: "))
      << blocked.error().text();
  EXPECT_FALSE(store_.read_embedding("alice").ok());
}


// Registrations of a retired embedding model are embedded again from their own samples, in one
// batch, and nothing else is touched; a voice the embedder still answers with a retired model
// keeps its embedding, and a failing embedder changes nothing and names the voice.
TEST_F(SpeakerStoreTest, EmbeddingsOfARetiredModelAreMadeAgainFromTheirSamples) {
  const auto retired = [](std::string_view model) { return model == "old-model"; };
  ASSERT_TRUE(store_.create_sample("anna", "Anna", bytes("WAV-anna"), {"anna", "old-model", {1, 2}}).ok());
  ASSERT_TRUE(store_.create_sample("bob", "Bob", bytes("WAV-bob"), embedding("bob", 0.5f)).ok());
  ASSERT_TRUE(store_.create_sample("carl", "Carl", bytes("WAV-carl"), {"carl", "old-model", {3, 4}}).ok());
  const std::string bob_before = slurp(emb("bob"));

  vd::test::FakeEmbedder failing;
  failing.error = vd::ports::SpeakerEmbedderError{vd::ports::SpeakerEmbedderError::Kind::Spawn, "no python", {}};
  auto refused = store_.refresh_embeddings(failing, retired);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SpeakerKind::WriteEmbedding);
  EXPECT_NE(refused.error().text().find("the voice of anna was registered with the earlier embedding model old-model"),
            std::string::npos)
      << refused.error().text();
  EXPECT_EQ(store_.read_embedding("anna")->model, "old-model");

  vd::test::FakeEmbedder still_old;
  still_old.model = "old-model";
  auto kept = store_.refresh_embeddings(still_old, retired);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->empty());
  EXPECT_EQ(*store_.read_embedding("anna"), (KnownSpeakerEmbedding{"anna", "old-model", {1, 2}}));

  vd::test::FakeEmbedder embedder;
  embedder.model = "new-model";
  embedder.by_audio = {{"WAV-anna", {7, 8, 9}}, {"WAV-carl", {4, 5, 6}}};
  auto refreshed = store_.refresh_embeddings(embedder, retired);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().text();
  EXPECT_EQ(*refreshed, (std::vector<std::string>{"anna", "carl"}));
  EXPECT_EQ(embedder.batches, (std::vector<std::vector<std::string>>{{"anna", "carl"}}));
  EXPECT_EQ(*store_.read_embedding("anna"), (KnownSpeakerEmbedding{"anna", "new-model", {7, 8, 9}}));
  EXPECT_EQ(*store_.read_embedding("carl"), (KnownSpeakerEmbedding{"carl", "new-model", {4, 5, 6}}));
  EXPECT_EQ(slurp(emb("bob")), bob_before);
  EXPECT_EQ(slurp(wav("anna")), "WAV-anna");

  // Nothing left to do: no embedder run.
  auto again = store_.refresh_embeddings(embedder, retired);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(embedder.batches.size(), 1u);
}

}  // namespace
