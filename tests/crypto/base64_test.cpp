/*
 * Tests the standard Base64 encoder and its strict decoder: the published vectors both ways, every
 * length of a 256-byte run through encoding, size prediction and decoding, a table of texts the
 * decoder must refuse or accept, and the exact error texts. The decoder accepts only the standard
 * alphabet, full padding to a multiple of four and zero trailing bits, and every refusal begins
 * with "Invalid base64: ".
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include "crypto/bytes.h"

namespace velmaren::crypto {
namespace {

// RFC 4648 section 10, both ways.
TEST(Base64, RfcVectorsRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_encode(std::string_view(plain)), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(to_text(*decoded), plain);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t n = 0; n <= all.size(); n += 1) {
    const ByteView part(all.data(), n);
    const std::string text = base64_encode(part);
    // base64_encoded_size must predict the encoder's output exactly: four characters for each
    // started group of three bytes. 32 bytes start 11 groups, which gives the 44 checked below.
    ASSERT_EQ(text.size(), base64_encoded_size(n));
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << n << ": " << decoded.error();
    ASSERT_EQ(*decoded, Bytes(part.begin(), part.end())) << n;
  }
  EXPECT_EQ(base64_encoded_size(32), 44u);
}

// A lenient decoder would let two texts stand for one key or smuggle white space past a header
// check; every one of these must be refused.
TEST(Base64, StrictDecodingTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* note;
  };
  // A padded final group must leave its unused bits at zero. "QQ==" decodes to the single byte 'A'
  // with zero leftover bits, while "R" in "QR==" sets one of the four leftover bits and is
  // refused.
  const Case cases[] = {
      {"QQ==", true, "canonical one-byte padding"},
      {"QR==", false, "non-zero trailing bits after one byte"},
      {"QUE=", true, "canonical two-byte padding"},
      {"QUF=", false, "non-zero trailing bits after two bytes"},
      {"QQ", false, "padding left out"},
      {"QQ=", false, "padding short"},
      {"QQ===", false, "padding too long"},
      {"Q===", false, "three padding characters"},
      {"====", false, "padding only"},
      {"QQ==QQ==", false, "padding in the middle"},
      {"Q=Q=", false, "padding between symbols"},
      {"QUJD\n", false, "line break"},
      {"QU JD", false, "space inside"},
      {" QUJD", false, "leading space"},
      {"QUJD\r\n", false, "CR LF"},
      {"QUJ\tD", false, "tab"},
      {"-_-_", false, "URL-safe alphabet"},
      {"+/+/", true, "standard alphabet symbols 62 and 63"},
      {"QUJ\0", false, "NUL byte"},
      {"QUJD", true, "no padding needed"},
      {"Zm9v\xC3\xA9", false, "non-ASCII byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto decoded = base64_decode(c.text);
    EXPECT_EQ(decoded.ok(), c.ok) << c.text;
    if (!decoded.ok()) {
      // rfind at position 0 works as a prefix test: each refusal text must begin with "Invalid
      // base64: ".
      EXPECT_EQ(decoded.error().rfind("Invalid base64: ", 0), 0u) << decoded.error();
    }
  }
  // A NUL inside the text must not end it early.
  EXPECT_FALSE(base64_decode(std::string_view("QUJ\0", 4)).ok());
  EXPECT_EQ(*base64_decode("QQ=="), Bytes{'A'});
}

TEST(Base64, ErrorTextsNameTheProblem) {
  // Length is checked before symbols, so "QUJ" is reported for its length even though its symbols
  // are valid.
  EXPECT_EQ(base64_decode("QUJ").error(), "Invalid base64: length 3 is not a multiple of 4");
  // Offsets count from zero: in "QU-D" the '-' stands at offset 2.
  EXPECT_EQ(base64_decode("QU-D").error(), "Invalid base64: invalid symbol at offset 2");
  // The '=' at offset 5 is refused because padding may only end the text and may not sit inside it
  // before another symbol.
  EXPECT_EQ(base64_decode("QUJDQ=Q=").error(), "Invalid base64: invalid symbol at offset 5");
  EXPECT_EQ(base64_decode("QR==").error(), "Invalid base64: non-zero trailing bits");
}

}  // namespace
}  // namespace velmaren::crypto
