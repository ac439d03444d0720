/*
 * Tests the file IPC channels: opening and revealing paths, existence checks, dragging and
 * clipboard copies, deletion limited to the storage folder or to files a message names, trash or
 * permanent removal by setting, removal of a device's folder, the image save-as dialog, and the
 * media channels' fixed answers. DesktopTest supplies a home folder, a data home, the storage
 * folder, file helpers, a way to poison the database lock and a shell that records each window
 * call as a "verb:path" string. Each case clears the shell first, so the recorded calls belong to
 * that call alone.
 */
#include "ipc/file_channels.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "db/files.h"
#include "support/ipc/desktop_fixture.h"

namespace velmaren::ipc {
namespace {

namespace fs = std::filesystem;
using testing::DesktopTest;

// Looks for an executable gio in two fixed places; the trash test is skipped when neither is
// found.
bool gio_available() { return ::access("/usr/bin/gio", X_OK) == 0 || ::access("/bin/gio", X_OK) == 0; }

class FileChannelsTest : public DesktopTest {};

// Which channels expand "~/" and which take the path as the page gave it.
TEST_F(FileChannelsTest, HomeRelativePathsExpandPerChannel) {
  write_file(home_ / "note.txt", "n");
  const std::string file = (home_ / "note.txt").string();
  const std::string documents = (home_ / "Documents").string();
  // Each case expects either a reply or an error text, plus the exact window calls it should
  // cause.
  struct Case {
    const char* channel;
    json args;
    json reply;          // expected reply, or null with `error` set
    const char* error;   // expected rejection, or nullptr
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"open-path", json::array({"~/Documents"}), json{{"success", true}}, nullptr, {"open:" + documents}},
      {"open-path", json::array({"~/note.txt"}), json{{"success", true}}, nullptr, {"reveal:" + file}},
      {"open-path", json::array({"~/missing.txt"}), nullptr, "FILE_NOT_FOUND", {}},
      {"file:exists", json::array({"~/note.txt"}), json(false), nullptr, {}},
      {"file:exists", json::array({file}), json(true), nullptr, {}},
      {"show-item-in-folder", json::array({"file://" + file}), json{{"success", true}}, nullptr, {"reveal:" + file}},
      {"image-preview:open-in-finder", json::array({json{{"filePath", file}}}), json{{"success", true}}, nullptr,
       {"reveal:" + file}},
      {"start-drag", json::array({json{{"filePath", "~/note.txt"}}}), json(true), nullptr, {"drag:" + file}},
      {"start-drag", json::array({json{{"filePath", "~/missing.txt"}}}), json(true), nullptr, {}},
      {"copy-file-to-clipboard", json::array({"~/note.txt"}), json(true), nullptr, {}},
      {"copy-file-to-clipboard", json::array({"~/missing.txt"}), nullptr, "FILE_NOT_FOUND", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.args.dump());
    shell().clear();
    IpcReply reply = call(c.channel, c.args);
    if (c.error != nullptr) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), c.error);
    } else {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(*reply, c.reply);
    }
    EXPECT_EQ(shell().window_calls(), c.calls);
  }
  // After every case the clipboard holds the one copied file, and the state records it as written
  // by this app.
  EXPECT_EQ(shell().clipboard_files_now(), std::vector<std::string>{file});
  EXPECT_TRUE(fixture_.state().written_clipboard_files.contains(file));
}

// The opener's failure text comes back as the channel's error.
TEST_F(FileChannelsTest, OpenPathPassesTheOpenersFailure) {
  shell().set_open_fails(true);
  IpcReply reply = call("open-path", json::array({home_.string()}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "opener failed to start");
}

// A page may only delete what it received or registered: anything else stays where it is.
TEST_F(FileChannelsTest, DeleteFileRefusesAFileOutsideTheStorageFolder) {
  // Three routes to the same outside file: an absolute path, "~/", and a link inside the storage
  // folder; all are refused, so the check goes by where a path leads, not its text.
  const fs::path outside = home_ / "keep.txt";
  write_file(outside, "precious");
  fs::create_directory_symlink(home_, storage() / "home-link");  // a way out through a link
  for (const std::string& path : {outside.string(), std::string("~/keep.txt"), (storage() / "home-link" / "keep.txt").string()}) {
    SCOPED_TRACE(path);
    IpcReply reply = call("delete-file", json::array({path, json{{"forcePermanent", true}}}));
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("outside the storage folder"), std::string::npos) << reply.error();
    EXPECT_EQ(read_file(outside), "precious");
  }
}

// A folder inside storage or a missing path replies success and removes nothing.
TEST_F(FileChannelsTest, DeleteFileOfAFolderOrAMissingPathDoesNothing) {
  fs::create_directories(storage() / "folder");
  for (const fs::path& path : {storage() / "folder", storage() / "missing.txt"}) {
    SCOPED_TRACE(path.string());
    IpcReply reply = call("delete-file", json::array({path.string(), json{{"forcePermanent", true}}}));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (json{{"success", true}}));
  }
  EXPECT_TRUE(fs::is_directory(storage() / "folder"));
}

// Permanent removal needs forcePermanent true or the setting exactly "true"; a quoted "true" or a
// non-boolean forcePermanent such as "yes" sends the file to the trash, where it keeps its name. A
// case without a setting leaves the previous case's value in place.
TEST_F(FileChannelsTest, DeleteFileRemovesForGoodOrMovesToTheTrash) {
  if (!gio_available()) GTEST_SKIP() << "gio is not installed";
  const fs::path trash = data_home_ / "Trash" / "files";
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    json options;
    bool to_trash;
  };
  const Case cases[] = {
      {"forcePermanent with the setting off", "false", json{{"forcePermanent", true}}, false},
      {"the setting exactly true", "true", json::object(), false},
      {"true in double quotes is not the setting", "\"true\"", json::object(), true},
      {"no setting", std::nullopt, json{{"forcePermanent", "yes"}}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setting) fixture_.set_setting("set-delete-permanently", *c.setting);
    // Numbered names keep trash entries from earlier cases from matching this one.
    const std::string name = "received-" + std::to_string(n++) + ".txt";
    const fs::path file = storage() / "device-1" / name;
    write_file(file, "data");
    IpcReply reply = call("delete-file", json::array({file.string(), c.options}));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(fs::exists(trash / name), c.to_trash);
    if (c.to_trash) {
      EXPECT_EQ(read_file(trash / name), "data");
    }
  }
}

// A path outside storage becomes deletable once a chat message refers to it; with the lock
// poisoned, deletion is refused and the file stays.
TEST_F(FileChannelsTest, DeleteFileTakesAPathAMessageKeepsAndStopsOnAPoisonedLock) {
  const fs::path registered = home_ / "sent" / "photo.jpg";
  write_file(registered, "jpeg");
  IpcReply saved = call("db:chat:addMessage", json::array({json{{"id", "m1"},
                                                                {"type", "file"},
                                                                {"deviceId", "device-1"},
                                                                {"filePath", registered.string()},
                                                                {"fileName", "photo.jpg"}}}));
  ASSERT_TRUE(saved.ok()) << saved.error();
  IpcReply removed = call("delete-file", json::array({registered.string(), json{{"forcePermanent", true}}}));
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(fs::exists(registered));

  const fs::path file = storage() / "x.txt";
  write_file(file, "x");
  poison_db();
  IpcReply refused = call("delete-file", json::array({file.string(), json{{"forcePermanent", true}}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kPoisonedLockError);
  EXPECT_TRUE(fs::exists(file));
}

// A share link registers any path a page names; that alone never makes the path deletable, nor
// does a bare file row that nothing refers to.
TEST_F(FileChannelsTest, DeleteFileRefusesAPathThatOnlyAShareLinkRegistered) {
  // The outside path is tried twice, so a second attempt after a refusal is refused too.
  const fs::path outside = home_ / "keep.txt";
  write_file(outside, "precious");
  IpcReply shared = call("create-share-link", json::array({outside.string(), false, false}));
  ASSERT_TRUE(shared.ok()) << shared.error();
  const fs::path bare = home_ / "bare.txt";
  write_file(bare, "bare");
  {
    auto db = fixture_.state().db.lock();
    ASSERT_TRUE(db::register_file_path(*db, bare.string(), "bare.txt", 4).ok());
  }
  for (const fs::path& path : {outside, outside, bare}) {
    SCOPED_TRACE(path.string());
    IpcReply reply = call("delete-file", json::array({path.string(), json{{"forcePermanent", true}}}));
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("outside the storage folder"), std::string::npos) << reply.error();
  }
  EXPECT_EQ(read_file(outside), "precious");
  EXPECT_EQ(read_file(bare), "bare");
}

// The device's folder is one entry of the storage folder whatever the id holds, and a link
// there is removed without touching what it points to.
TEST_F(FileChannelsTest, DeleteDeviceFilesRemovesOneEntryOfTheStorageFolder) {
  // The id "a/b" maps to folder "a_b" and ".." to "unknown"; symlink_status makes the check true
  // even for a dangling link, so a removed link is gone itself while its target folder survives.
  const fs::path outside = home_ / "outside";
  write_file(outside / "keep.txt", "keep");
  write_file(storage() / "a_b" / "f.txt", "f");
  write_file(storage() / "unknown" / "f.txt", "f");
  write_file(storage() / "other" / "f.txt", "f");
  fs::create_directory_symlink(outside, storage() / "linked");
  struct Case {
    const char* id;
    fs::path gone;
  };
  const Case cases[] = {{"a/b", storage() / "a_b"}, {"..", storage() / "unknown"}, {"linked", storage() / "linked"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    IpcReply reply = call("delete-device-files", json::array({c.id}));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (json{{"success", true}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.gone)));
  }
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(storage() / "other" / "f.txt"));
  EXPECT_TRUE(fs::is_directory(storage()));
  // An empty or non-string id is ignored but still answered without error.
  for (const json& id : {json(""), json(7)}) {
    IpcReply ignored = call("delete-device-files", json::array({id}));
    ASSERT_TRUE(ignored.ok());
  }
  poison_db();
  IpcReply refused = call("delete-device-files", json::array({"other"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kPoisonedLockError);
  EXPECT_TRUE(fs::exists(storage() / "other" / "f.txt"));
}

TEST_F(FileChannelsTest, SaveAsShowsTheDialogFirstAndNamesEachFailure) {
  const fs::path target = home_ / "saved.png";
  write_file(home_ / "source.jpg", "jpeg bytes");
  struct Case {
    const char* what;
    std::optional<std::string> chosen;
    json options;
    json reply;
    const char* error_prefix;
    std::string written;  // what the target holds afterwards ("" for nothing)
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, json{{"dataUrl", "data:image/png;base64,AAAA"}}, nullptr, nullptr, ""},
      {"no comma", target.string(), json{{"dataUrl", "data:image/png;base64"}}, nullptr, "Invalid data URL", ""},
      {"bad base64", target.string(), json{{"dataUrl", "data:,**"}}, nullptr, "Base64 decode error: ", ""},
      {"a missing folder", (home_ / "no" / "x.png").string(), json{{"dataUrl", "data:,aGk="}}, nullptr,
       "File write error: ", ""},
      {"not a local path", std::string("relative.png"), json{{"dataUrl", "data:,aGk="}}, nullptr,
       "Path conversion error: ", ""},
      {"the data URL's bytes as they are", "file://" + target.string(), json{{"dataUrl", "data:image/jpeg;base64,aGk="}},
       nullptr, nullptr, "hi"},
      {"a copy of the file", target.string(), json{{"filePath", "~/source.jpg"}}, nullptr, nullptr, "jpeg bytes"},
      {"a missing source copies nothing", target.string(), json{{"filePath", "~/gone.jpg"}}, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no target file, so what it holds afterwards was written by that case.
    fs::remove(target);
    shell().clear();
    shell().set_save_dialog_answer(c.chosen);
    IpcReply reply = call("image-preview:save-as", json::array({c.options}));
    EXPECT_EQ(shell().window_calls(), std::vector<std::string>{"save-dialog:image.png"});
    if (c.error_prefix != nullptr) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().rfind(c.error_prefix, 0), 0u) << reply.error();
    } else {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(*reply, c.reply);
    }
    EXPECT_EQ(fs::exists(target) ? read_file(target) : std::string(), c.written);
  }
  shell().clear();
  // A given fileName, even empty, replaces the default name in the dialog.
  ASSERT_TRUE(call("image-preview:save-as", json::array({json{{"fileName", ""}}})).ok());
  EXPECT_EQ(shell().window_calls(), std::vector<std::string>{"save-dialog:"});
}

// Both media channels answer fixed values whatever their arguments.
TEST_F(FileChannelsTest, MediaChannelsAnswerTheirFixedValues) {
  EXPECT_EQ(*call("media:get-base", json::array({1})), (json{{"base", ""}, {"token", ""}}));
  EXPECT_EQ(*call("video:get-meta", json::array({"x.mp4"})), json(nullptr));
}

}  // namespace
}  // namespace velmaren::ipc
