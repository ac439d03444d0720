/*
 * Pins the naming and host-profile helpers to table cases. A configured device name is trimmed of
 * Unicode White_Space and replaced by the host name when it is blank or a stock name. A raw host
 * name is cut at its first NUL and repaired to UTF-8. DMI chassis and product readings map to a
 * type and a model. The last test fixes the white-space set and the UTF-8 repair these rules rest
 * on.
 */
#include <gtest/gtest.h>

#include "host/device_name.h"
#include "host/host_profile.h"
#include "core/text.h"

namespace velmaren {
namespace {

TEST(EffectiveDeviceName, TrimsAndFallsBackOnStockNames) {
  const std::string host = "host-7";
  struct Case {
    std::string configured;
    std::string expected;
  };
  // A stock name is matched exactly after trimming and case-sensitively, so " My Device " falls
  // back while "my device" is kept. Only leading and trailing white space goes, which is why the
  // doubled inner space of "Office  PC" survives.
  const Case cases[] = {
      {"   ", host},
      {"", host},
      {"My Device", host},
      {"我的电脑", host},
      {"  Office  PC  ", "Office  PC"},
      {"my device", "my device"},  // case-sensitive: a name of its own
      {"\xE3\x80\x80Office\xC2\xA0", "Office"},  // ideographic space, no-break space
      {"\x0B\x0C Desk \xC2\x85", "Desk"},
      {" My Device ", host},
      {"\xE2\x80\x8BZW", "\xE2\x80\x8BZW"},  // zero-width space is not White_Space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    EXPECT_EQ(effective_device_name(c.configured, host), c.expected);
  }
}

TEST(DefaultDeviceName, HostNameOrFallback) {
  // No host name at all gives a fixed fallback, unlike the empty host name below, which gives an
  // empty name.
  EXPECT_EQ(device_name_from_host(std::nullopt), "Linux Device");
  // The length argument keeps all eight bytes, so the helper itself must cut at the NUL; without
  // the length the constructor would stop there and the case would test nothing.
  EXPECT_EQ(device_name_from_host(std::string("box\0junk", 8)), "box");
  EXPECT_EQ(device_name_from_host(std::string("")), "");  // empty host name: empty name
  // The invalid byte is replaced in place, not dropped, so the letters around it stay.
  EXPECT_EQ(device_name_from_host(std::string("b\xffx")), "b\xEF\xBF\xBDx");
  EXPECT_FALSE(default_device_name().empty());
}

TEST(HostProfile, FromDmiReadings) {
  struct Case {
    std::optional<std::string> chassis;
    std::optional<std::string> product;
    const char* type;
    const char* model;
  };
  // Chassis readings 9, 10 and 31 give laptop, with or without a trailing newline; 3, 1, a missing
  // reading or a non-numeric one give desktop. The product is trimmed, and a missing or blank one
  // gives the fallback model.
  const Case cases[] = {
      {"10\n", "ThinkPad X1 Carbon\n", "laptop", "ThinkPad X1 Carbon"},
      {"9", "  XPS 13  ", "laptop", "XPS 13"},
      {"31\n", std::nullopt, "laptop", "Linux Device"},
      {"3\n", "OptiPlex 7090\n", "desktop", "OptiPlex 7090"},
      {"1\n", "   \n", "desktop", "Linux Device"},
      {std::nullopt, std::nullopt, "desktop", "Linux Device"},
      {"garbage", "Box", "desktop", "Box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const HostProfile p = host_profile_from_dmi(c.chassis, c.product);
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.model, c.model);
    EXPECT_EQ(p.platform, "linux");
  }
  // Equal addresses show that each call returns the same object rather than a new one.
  EXPECT_EQ(&detect_mac_model(), &detect_mac_model());
}

TEST(Text, WhiteSpaceSetAndRepair) {
  for (char32_t c : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u,
                     0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
  // 0x08 and 0x0E sit just outside the 0x09–0x0D run that counts, and 0x200B, 0x180E and 0xFEFF
  // are left out although they render as spacing.
  for (char32_t c : {0x08u, 0x0Eu, 0x200Bu, 0x180Eu, 0xFEFFu, 0x41u}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
  EXPECT_EQ(to_utf8_lossy("ok\xC3"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // one maximal subpart
  // Unlike the truncated sequence above, an encoded surrogate is no valid prefix, so each of its
  // three bytes is replaced on its own.
  EXPECT_EQ(to_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_TRUE(is_valid_utf8("中文"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_EQ(to_lower_unicode("ETH0-ÄÖ-Ω"), "eth0-äö-ω");
}

}  // namespace
}  // namespace velmaren
