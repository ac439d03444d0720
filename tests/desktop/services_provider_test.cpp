/*
 * Tests how files handed to a second launch with "--open" reach the running program. A shared app
 * handle and two globals, a pending-file list and a renderer-ready flag, choose the path. Before
 * the page is ready, files are queued after any earlier ones. Once it is ready, they go out as one
 * "on-external-file-share" event after "main" is shown and focused. With "chatPopup" focused they
 * are dropped. Without a stored handle, services_open_file does nothing. The globals outlive each
 * test, so SetUp and TearDown reset them.
 */
#include <gtest/gtest.h>

#include "desktop/run_events.h"
#include "desktop/services_provider.h"
#include "support/file_io.h"
#include "support/state/app_fixture.h"

namespace velmaren {
namespace {

using testing::AppFixture;

// "Open with" hands files to the running program as a second launch "velmaren --open <files>".
class ServicesProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.shell().add_window("main");
    fixture_.shell().add_window("chatPopup");
    *shared_app_handle().lock() = fixture_.app();
    register_services_provider(fixture_.app());
    register_services_provider(fixture_.app());  // once is enough; a second call does nothing
    pending_external_files().lock()->clear();
    renderer_ready().store(false);
    // Each file holds its own name, so real paths exist under the fixture folder.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      std::filesystem::path path = fixture_.dir().path() / name;
      testing::write_file(path, name);
      files_.push_back(path.string());
    }
  }
  void TearDown() override {
    *shared_app_handle().lock() = std::nullopt;
    pending_external_files().lock()->clear();
    renderer_ready().store(false);
  }
  void open_with() {
    // Builds the argument vector the way a second launch passes it, with the program path first
    // and "/" as its working folder.
    std::vector<std::string> args{"/usr/bin/velmaren", "--open"};
    args.insert(args.end(), files_.begin(), files_.end());
    handle_second_instance(fixture_.app(), args, "/");
  }

  AppFixture fixture_;
  std::vector<std::string> files_;
};

TEST_F(ServicesProviderTest, FilesWaitForTheMainPageInOrder) {
  pending_external_files().lock()->push_back("/earlier");
  open_with();
  std::vector<std::string> expected{"/earlier"};
  expected.insert(expected.end(), files_.begin(), files_.end());
  EXPECT_EQ(*pending_external_files().lock(), expected);
  EXPECT_TRUE(fixture_.shell().events().empty());
  EXPECT_TRUE(fixture_.shell().window_calls().empty());
}

TEST_F(ServicesProviderTest, AReadyPageGetsTheFilesAfterMainIsRaised) {
  renderer_ready().store(true);
  open_with();
  const auto events = fixture_.shell().events_named("on-external-file-share");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, json(files_));
  EXPECT_EQ(fixture_.shell().window_calls(), (std::vector<std::string>{"show:main", "focus:main"}));
}

TEST_F(ServicesProviderTest, AFocusedSecondaryWindowDropsTheFiles) {
  renderer_ready().store(true);
  fixture_.shell().set_focused("chatPopup");
  open_with();
  EXPECT_TRUE(fixture_.shell().events().empty());
  EXPECT_TRUE(fixture_.shell().window_calls().empty());
  EXPECT_TRUE(pending_external_files().lock()->empty());
}

TEST_F(ServicesProviderTest, NothingHappensBeforeTheHandleIsStored) {
  *shared_app_handle().lock() = std::nullopt;
  services_open_file(files_);
  EXPECT_TRUE(pending_external_files().lock()->empty());
  EXPECT_TRUE(fixture_.shell().events().empty());
}

}  // namespace
}  // namespace velmaren
