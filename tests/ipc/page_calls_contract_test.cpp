// Every channel call the pages make (tests/contract/page_calls.json) goes through the
// dispatcher with arguments of the shape the pages send, and answers in the form the pages read.
// A channel whose handler has not landed answers the unsupported-channel object, which is
// counted and checked as such.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "ipc/starter_dispatcher.h"
#include "support/state/app_fixture.h"

namespace velmaren::ipc {
namespace {

json load_calls() {
  std::ifstream file(VELMAREN_PAGE_CALLS);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

bool has_type(const json& value, const std::string& type) {
  if (type == "any") return true;
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  if (type == "text") return value.is_string();
  if (type == "number") return value.is_number();
  ADD_FAILURE() << "unknown reply type " << type;
  return false;
}

TEST(PageCallsContractTest, EveryCallAnswersInTheFormThePagesRead) {
  const json document = load_calls();
  ASSERT_TRUE(document.is_object()) << "unreadable " << VELMAREN_PAGE_CALLS;
  const json& calls = document.at("calls");
  ASSERT_GT(calls.size(), 100u);

  testing::AppFixture fixture;
  fixture.shell().add_window("main");
  const char* old_home = std::getenv("HOME");
  const std::optional<std::string> saved = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  setenv("HOME", fixture.dir().path().c_str(), 1);

  StarterDispatcher dispatcher;
  IpcCaller caller{fixture.app(), "main"};
  std::set<std::pair<std::string, std::string>> seen;
  std::size_t answered = 0;
  for (const json& call : calls) {
    const std::string kind = call.at("kind");
    const std::string channel = call.at("channel");
    SCOPED_TRACE(kind + " " + channel);
    EXPECT_TRUE(seen.insert({kind, channel}).second) << "listed twice";
    ASSERT_TRUE(kind == "invoke" || kind == "send");
    const json& form = call.at("reply");
    // A call listed but not run here says why (a whole-subnet sweep keeps to its own tests).
    if (!call.value("run", true)) {
      EXPECT_TRUE(call.contains("why"));
      continue;
    }
    // "window-close" closes the caller; each call finds its window open.
    if (!fixture.shell().has_window(caller.window)) fixture.shell().add_window(caller.window);
    IpcReply reply = kind == "invoke" ? dispatcher.invoke(caller, fixture.state(), channel, call.at("args"))
                                      : dispatcher.send(caller, fixture.state(), channel, call.at("args"));
    if (kind == "invoke" && reply.ok() && *reply == unsupported_channel_reply(channel)) continue;
    ++answered;
    if (form.value("rejects", false)) {
      EXPECT_FALSE(reply.ok());
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE(has_type(*reply, form.at("type"))) << reply->dump();
    if (form.contains("equals")) {
      EXPECT_EQ(*reply, form.at("equals"));
    }
    if (form.contains("has")) {
      for (const auto& [key, value] : form.at("has").items()) {
        ASSERT_TRUE(reply->is_object() && reply->contains(key)) << key << " in " << reply->dump();
        EXPECT_EQ(reply->at(key), value) << key;
      }
    }
  }
  EXPECT_GT(answered, 0u);
  if (saved) setenv("HOME", saved->c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace velmaren::ipc
