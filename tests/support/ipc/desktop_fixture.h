// A page-command test with a desktop of its own: the application over a recording shell and a
// real database, HOME, XDG_DATA_HOME and TMPDIR inside the test's folder, and the storage folder
// at its default place (~/Documents/VelMaren) under that HOME.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ipc/channel_table.h"
#include "support/env_scope.h"
#include "support/state/app_fixture.h"

namespace velmaren::testing {

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest()
      : home_(fixture_.dir().path() / "home"),
        data_home_(fixture_.dir().path() / "data"),
        tmp_(fixture_.dir().path() / "tmp"),
        home_env_("HOME", home_.string()),
        data_env_("XDG_DATA_HOME", data_home_.string()),
        tmp_env_("TMPDIR", tmp_.string()),
        caller_{fixture_.app(), "main"} {
    std::filesystem::create_directories(storage());
    std::filesystem::create_directories(data_home_);
    std::filesystem::create_directories(tmp_);
  }

  ipc::IpcReply call(std::string_view channel, json args = json::array()) {
    return ipc::dispatch_ipc_channel(caller_, fixture_.state(), channel, std::move(args));
  }
  ipc::IpcReply call_from(const std::string& window, std::string_view channel, json args = json::array()) {
    const ipc::IpcCaller caller{fixture_.app(), window};
    return ipc::dispatch_ipc_channel(caller, fixture_.state(), channel, std::move(args));
  }

  std::filesystem::path storage() const { return home_ / "Documents" / "VelMaren"; }

  static void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // Leaves the database lock by an exception, as a failing task would.
  void poison_db() {
    try {
      auto db = fixture_.state().db.lock();
      throw std::runtime_error("task failed while holding the database");
    } catch (const std::runtime_error&) {
    }
  }

  RecordingShell& shell() { return fixture_.shell(); }

  AppFixture fixture_;
  std::filesystem::path home_;
  std::filesystem::path data_home_;
  std::filesystem::path tmp_;
  EnvScope home_env_;
  EnvScope data_env_;
  EnvScope tmp_env_;
  ipc::IpcCaller caller_;
};

}  // namespace velmaren::testing
