// Keyring reads, stores and deletes against a private gnome-keyring on a private session bus.

#include "platform/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/keyring_session.hpp"

namespace vd::platform::secrets {
namespace {

using Kind = SecretError::Kind;

class KeyringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = test::KeyringSession::start().release(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(keyring_, nullptr); }
  static test::KeyringSession* keyring_;
};
test::KeyringSession* KeyringTest::keyring_ = nullptr;

TEST_F(KeyringTest, ReadsTheItemOfServiceAndAccountByteForByte) {
  ASSERT_TRUE(keyring_->store("com.example.svc", "acc-1", "  value one \n"));
  ASSERT_TRUE(keyring_->store("com.example.svc", "acc-2", std::string("\xff\xfe\0x", 4)));
  ASSERT_TRUE(keyring_->store("com.example.other", "acc-1", "other"));

  auto one = read_generic_password("com.example.svc", "acc-1");
  ASSERT_TRUE(one.ok()) << one.error().text();
  EXPECT_EQ(*one, "  value one \n");
  auto two = read_generic_password("com.example.svc", "acc-2");
  ASSERT_TRUE(two.ok()) << two.error().text();
  EXPECT_EQ(*two, std::string("\xff\xfe\0x", 4));
  EXPECT_EQ(read_generic_password("com.example.other", "acc-1").value(), "other");
}

TEST_F(KeyringTest, AMissingItemIsNotFound) {
  ASSERT_TRUE(keyring_->store("com.example.svc", "present", "x"));
  for (auto [service, account] : {std::pair{"com.example.svc", "absent"}, std::pair{"com.example.none", "present"}}) {
    auto r = read_generic_password(service, account);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::NotFound) << service << " " << account;
  }
  ASSERT_TRUE(keyring_->remove("com.example.svc", "present"));
  auto gone = read_generic_password("com.example.svc", "present");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, Kind::NotFound);
}

TEST_F(KeyringTest, ConcurrentLookups) {
  ASSERT_TRUE(keyring_->store("com.example.svc", "shared", "token"));
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          auto r = read_generic_password("com.example.svc", "shared");
          if (r.ok() && *r == "token") ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), 20);
}

TEST_F(KeyringTest, StoresReplacesAndDeletesAnItem) {
  const std::string binary("\x00\xff\n data", 8);
  auto stored = store_generic_password("com.example.rw", "acc", binary);
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  EXPECT_EQ(read_generic_password("com.example.rw", "acc").value(), binary);

  // A second store replaces the first; the neighbouring account keeps its item.
  ASSERT_TRUE(store_generic_password("com.example.rw", "neighbour", "kept").ok());
  ASSERT_TRUE(store_generic_password("com.example.rw", "acc", "second").ok());
  EXPECT_EQ(keyring_->items("com.example.rw", "acc"), std::vector<std::string>{"second"});
  EXPECT_EQ(keyring_->items("com.example.rw", "neighbour"), std::vector<std::string>{"kept"});

  ASSERT_TRUE(delete_generic_password("com.example.rw", "acc").ok());
  EXPECT_EQ(read_generic_password("com.example.rw", "acc").error().kind, Kind::NotFound);
  // Deleting what is already gone succeeds.
  EXPECT_TRUE(delete_generic_password("com.example.rw", "acc").ok());
  EXPECT_EQ(read_generic_password("com.example.rw", "neighbour").value(), "kept");
}

// An item another writer made (secret-tool stores no schema name) is not replaced by the store
// of the same service and account: it has to go, or a lookup could answer with the old data.
TEST_F(KeyringTest, AStoreLeavesNoItemOfAnotherWriterBesideIt) {
  ASSERT_TRUE(keyring_->store("com.example.foreign", "acc", "old"));
  ASSERT_TRUE(store_generic_password("com.example.foreign", "acc", "new").ok());
  EXPECT_EQ(keyring_->items("com.example.foreign", "acc"), std::vector<std::string>{"new"});
  // Storing the same data again keeps the one item.
  ASSERT_TRUE(store_generic_password("com.example.foreign", "acc", "new").ok());
  EXPECT_EQ(keyring_->items("com.example.foreign", "acc"), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace vd::platform::secrets
