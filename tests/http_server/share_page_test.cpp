#include "http_server/share_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace velmaren {
namespace {

// A template with every placeholder once, in an order unlike the filling order.
constexpr std::string_view kMiniTemplate =
    "[{{OWNER_DEVICE_CLASS}}|{{OWNER_INFO_STYLE}}|{{SAFE_OWNER_IP}}|{{SAFE_OWNER_NAME}}|"
    "{{CFG_PREFILL_CODE}}|{{CFG_FILE_NAME_JSON}}|{{CFG_FILE_SIZE}}|{{CFG_HAS_ERROR}}|"
    "{{CFG_DOWNLOAD_TOKEN}}|{{CFG_REQUEST_ID}}|{{CFG_WAITING_APPROVAL}}|{{CFG_DOWNLOADING}}|"
    "{{SAFE_FILENAME_DISPLAY}}|{{SAFE_FILENAME}}|{{OTP_ERROR_CLASS}}|{{ERROR_MESSAGE}}|"
    "{{ERROR_VISIBLE}}|{{UNKNOWN}}|{{{ERROR_VISIBLE}}}]";

TEST(HtmlEscape, ReplacesTheFiveCharactersOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain 文件 text", "plain 文件 text"},
      {"Tom's <Mac> & \"Pro\"", "Tom&#39;s &lt;Mac&gt; &amp; &quot;Pro&quot;"},
      {"&amp;", "&amp;amp;"},  // already-escaped text is escaped again
      {"a\\b\nc", "a\\b\nc"},  // not the script characters: html_escape is the plain form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_escape(c.in), c.out);
  }
}

// The owner name stands in HTML text and inside '...' in the script: nothing in it may end the
// string or the line there.
TEST(HtmlAndScriptEscape, LeavesNothingThatBreaksASingleQuotedString) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"it's", "it&#39;s"},
      {"back\\slash", "back&#92;slash"},
      {"trailing\\", "trailing&#92;"},
      {"two\nlines\r\n", "two&#10;lines&#13;&#10;"},
      {"sep\u2028para\u2029", "sep&#8232;para&#8233;"},
      {"</script><script>alert(1)</script>", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\xE2\x80", "\xE2\x80"},  // a cut sequence passes unchanged
      {"岚舟 – “Pro”", "岚舟 – “Pro”"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_for_html_and_script_string(c.in), c.out);
  }
}

TEST(PrefillCode, KeepsAsciiLettersAndDigitsWithTheirCase) {
  EXPECT_EQ(prefill_code("ab-12/x"), "ab12x");
  EXPECT_EQ(prefill_code("K2m9"), "K2m9");
  EXPECT_EQ(prefill_code(" é'\"<k>"), "k");
  EXPECT_EQ(prefill_code(""), "");
}

TEST(RenderShareTemplate, FillsEveryPlaceholderWithoutAnError) {
  const std::string page = render_share_template(kMiniTemplate, std::nullopt, "ab-12/x", "Tom's Mac", "192.168.1.20");
  // The triple braces hold a real placeholder after one stray brace; {{UNKNOWN}} is not ours.
  EXPECT_EQ(page,
            "[is-pc||192.168.1.20|Tom&#39;s Mac|ab12x|\"\"|0|false|||false|false|文件||||"
            "|{{UNKNOWN}}|{}]");
}

TEST(RenderShareTemplate, FillsTheErrorStateAndHidesAnEmptyOwner) {
  const std::string page = render_share_template(kMiniTemplate, std::string("<b>不存在</b>"), "k2m9", "", "");
  EXPECT_EQ(page,
            "[is-pc|display:none|||k2m9|\"\"|0|true|||false|false|文件||is-error|&lt;b&gt;不存在&lt;/b&gt;|"
            "is-visible|{{UNKNOWN}}|{is-visible}]");
}

// Values are never scanned again, so a value that looks like a placeholder stays text.
TEST(RenderShareTemplate, AValueCannotInjectALaterPlaceholder) {
  const std::string page =
      render_share_template("{{ERROR_MESSAGE}}/{{SAFE_OWNER_NAME}}/{{SAFE_OWNER_IP}}",
                            std::string("{{CFG_HAS_ERROR}}"), "", "{{OWNER_INFO_STYLE}}", "{{OWNER_DEVICE_CLASS}}");
  EXPECT_EQ(page, "{{CFG_HAS_ERROR}}/{{OWNER_INFO_STYLE}}/{{OWNER_DEVICE_CLASS}}");
}

TEST(SharePageTemplate, HoldsEveryPlaceholderAndRendersCompletely) {
  const std::string_view page_template = share_page_template();
  ASSERT_GT(page_template.size(), 20'000u);
  for (std::string_view name :
       {"ERROR_VISIBLE", "ERROR_MESSAGE", "OTP_ERROR_CLASS", "SAFE_FILENAME", "SAFE_FILENAME_DISPLAY",
        "CFG_DOWNLOADING", "CFG_WAITING_APPROVAL", "CFG_REQUEST_ID", "CFG_DOWNLOAD_TOKEN", "CFG_HAS_ERROR",
        "CFG_FILE_SIZE", "CFG_FILE_NAME_JSON", "CFG_PREFILL_CODE", "SAFE_OWNER_NAME", "SAFE_OWNER_IP",
        "OWNER_INFO_STYLE", "OWNER_DEVICE_CLASS"}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_NE(page_template.find("{{" + std::string(name) + "}}"), std::string_view::npos);
  }
  const std::string page = render_share_page(std::nullopt, "k2m9", "Studio", "10.0.0.2");
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_NE(page.find("prefillCode: 'k2m9'"), std::string::npos);
  EXPECT_NE(page.find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_NE(page.find("noindex"), std::string::npos);
}

// The owner name inside the page script: the single-quoted string must survive any name.
TEST(SharePageTemplate, OwnerNameCannotBreakTheScriptString) {
  const std::string nasty = "a'b\\\n</script>\u2028\"";
  const std::string page = render_share_page(std::nullopt, "", nasty, "");
  const std::regex line(R"(ownerNameHtml: '([^'\\\n\r]*)'\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(page, match, line));
  EXPECT_EQ(match[1].str(), "a&#39;b&#92;&#10;&lt;/script&gt;&#8232;&quot;");
  EXPECT_EQ(page.find("</script>\u2028"), std::string::npos);
}

TEST(WriteHtmlResponse, FramesThePageWithItsByteLength) {
  EXPECT_EQ(write_html_response("<p>文件</p>"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 13\r\n"
            "Connection: close\r\n\r\n<p>文件</p>");
}

}  // namespace
}  // namespace velmaren
