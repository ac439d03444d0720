/*
 * Exercises the sealing forms built on AES-256-GCM under a final key: header sets, JSON bodies
 * whose IV and tag travel in headers, binary chunks that carry their tag after the ciphertext, key
 * checks, and generic JSON envelopes. The fixture derives two final keys from one session that
 * differ only in the personal key, so one stands for a matched peer and the other for a mismatched
 * one. Each form is sealed and opened back, then given damaged inputs. The tests pin down which
 * check runs first and the exact error text it reports.
 */
#include "crypto/sealed.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/protocol_constants.h"

namespace velmaren::crypto {
namespace {

class SealedForms : public ::testing::Test {
 protected:
  // Two devices that paired, with final keys for equal and for differing personal keys.
  void SetUp() override {
    const Bytes session(32, 0x33);
    key_ = *derive_final_key(session, "");
    other_ = *derive_final_key(session, "typed on one side only");
  }
  SecretKey key_, other_;
};

TEST_F(SealedForms, HeaderLinesInWireOrder) {
  // Members are the iv, tag and keycheck texts in that order; lines() puts the encrypted flag
  // first and ends every line with CRLF.
  const E2eHeaderSet headers{"SVY=", "VEFH", "S0M="};
  EXPECT_EQ(headers.lines(),
            "X-E2E-Encrypted: true\r\nX-E2E-IV: SVY=\r\nX-E2E-Tag: VEFH\r\nX-E2E-Keycheck: S0M=\r\n");
  // Chunk headers leave out the tag line, because a chunk carries its tag inside its body.
  EXPECT_EQ(headers.chunk_lines(), "X-E2E-Encrypted: true\r\nX-E2E-IV: SVY=\r\nX-E2E-Keycheck: S0M=\r\n");
}

TEST_F(SealedForms, JsonBodyRoundTripAndShape) {
  const std::string text = R"({"deviceId":"device-1","text":"hi \u00e9"})";
  auto sealed = seal_json_body(key_, text);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  // GCM adds no length, so the body's base64 is exactly as long as the base64 of the plaintext.
  EXPECT_EQ(sealed->body.size(), base64_encoded_size(text.size())) << "body is the ciphertext alone";
  // 16 characters is the base64 of a 12-byte IV; 24 characters is a 16-byte tag with padding.
  EXPECT_EQ(sealed->headers.iv.size(), 16u);
  EXPECT_EQ(sealed->headers.tag.size(), 24u);
  // Each sealed body comes with a fresh key check under the same key.
  EXPECT_TRUE(verify_keycheck(key_, sealed->headers.keycheck).ok());

  auto opened = open_json_body(key_, sealed->body, sealed->headers.iv, sealed->headers.tag);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(to_text(*opened), text);
  // A trailing line break (or other white space around the body) is trimmed before decoding.
  auto padded = open_json_body(key_, " " + sealed->body + "\r\n", sealed->headers.iv, sealed->headers.tag);
  ASSERT_TRUE(padded.ok()) << padded.error();
  EXPECT_EQ(to_text(*padded), text);
}

TEST_F(SealedForms, JsonBodyFailures) {
  auto sealed = *seal_json_body(key_, R"({"a":1})");
  const auto& h = sealed.headers;
  struct Case {
    const SecretKey* key;
    std::string body, iv, tag, expected;
  };
  // A wrong key, a 16-byte IV and an empty tag all give the same decryption code rather than a
  // length error; only base64 problems keep the decoder's own text.
  const Case cases[] = {
      {&other_, sealed.body, h.iv, h.tag, "E2E_DECRYPTION_FAILED"},
      {&key_, sealed.body, h.tag, h.tag, "E2E_DECRYPTION_FAILED"},  // a 16-byte IV
      {&key_, sealed.body, h.iv, "", "E2E_DECRYPTION_FAILED"},
      {&key_, "@@@@", h.iv, h.tag, base64_decode("@@@@").error()},
      // The body is decoded before the IV, the IV before the tag.
      {&key_, "@@@@", "QR==", "QR==", base64_decode("@@@@").error()},
      {&key_, sealed.body, "QR==", "@@@@", "Invalid base64: non-zero trailing bits"},
      {&key_, sealed.body, h.iv, "QR==", "Invalid base64: non-zero trailing bits"},
      {&key_, std::string("\xff\xfe", 2), h.iv, h.tag, base64_decode("\xEF\xBF\xBD\xEF\xBF\xBD").error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto opened = open_json_body(*c.key, c.body, c.iv, c.tag);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.expected);
  }
}

TEST_F(SealedForms, ChunkBodyIsCiphertextThenTag) {
  Bytes plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i);
  auto sealed = seal_chunk(key_, plain);
  ASSERT_TRUE(sealed.ok());
  // The 1000 plaintext bytes plus the 16-byte tag appended after them.
  EXPECT_EQ(sealed->body.size(), 1016u);
  auto iv = base64_decode(sealed->iv);
  ASSERT_TRUE(iv.ok());
  const ByteView body(sealed->body);
  // Splitting the body at 1000 and decrypting it directly shows the layout is ciphertext followed
  // by tag.
  auto direct = aes256gcm_decrypt(key_, *iv, body.first(1000), body.subspan(1000));
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(*direct, plain);
  auto opened = open_chunk(key_, sealed->iv, sealed->body);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, plain);

  Bytes in_place = plain;
  // Capacity for the tag that sealing in place appends to the buffer.
  in_place.reserve(plain.size() + kGcmTagSize);
  // Returns only the IV text; the buffer itself becomes ciphertext plus tag.
  auto iv_text = seal_chunk_in_place(key_, in_place);
  ASSERT_TRUE(iv_text.ok());
  EXPECT_EQ(in_place.size(), 1016u);
  EXPECT_EQ(*open_chunk(key_, *iv_text, in_place), plain);

  Bytes empty;
  auto empty_iv = seal_chunk_in_place(key_, empty);
  ASSERT_TRUE(empty_iv.ok());
  // An empty chunk seals to the 16-byte tag alone and opens back to nothing.
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_TRUE(open_chunk(key_, *empty_iv, empty)->empty());
}

TEST_F(SealedForms, ChunkFailures) {
  auto sealed = *seal_chunk(key_, Bytes(64, 1));
  Bytes flipped = sealed.body;
  // One bit flipped inside the ciphertext.
  flipped[3] ^= 0x10;
  Bytes tag_flipped = sealed.body;
  // The last byte of the body belongs to the tag.
  tag_flipped.back() ^= 0x01;
  struct Case {
    const SecretKey* key;
    std::string iv;
    Bytes body;
    std::string expected;
  };
  // The length check runs before the IV is decoded, so a 15-byte body fails as too short even with
  // an undecodable IV. A wrong key, either flipped bit and a 3-byte IV all give the same
  // decryption code.
  const Case cases[] = {
      {&key_, sealed.iv, Bytes(15, 0), "PROTO_BAD_REQUEST: encrypted chunk is too short"},
      {&key_, "QR==", Bytes(15, 0), "PROTO_BAD_REQUEST: encrypted chunk is too short"},  // length first
      {&key_, "QR==", sealed.body, "Invalid base64: non-zero trailing bits"},
      {&other_, sealed.iv, sealed.body, "E2E_DECRYPTION_FAILED"},
      {&key_, sealed.iv, flipped, "E2E_DECRYPTION_FAILED"},
      {&key_, sealed.iv, tag_flipped, "E2E_DECRYPTION_FAILED"},
      {&key_, "AAAA", sealed.body, "E2E_DECRYPTION_FAILED"},  // a 3-byte IV
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto opened = open_chunk(*c.key, c.iv, c.body);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.expected);
  }
  // Pre-filled with 0xEE, so the check below shows that a failed open leaves zeros instead of
  // partial plaintext.
  Bytes out(sealed.body.size() - 16, 0xEE);
  EXPECT_FALSE(open_chunk_into(key_, sealed.iv, flipped, out).ok());
  EXPECT_EQ(out, Bytes(out.size(), 0));
  Bytes unchanged(10, 4);
  // A 31-byte key is refused with kInvalidAesKeyLength, and the buffer stays as it was.
  EXPECT_EQ(seal_chunk_in_place(Bytes(31, 0), unchanged).error(), kInvalidAesKeyLength);
  EXPECT_EQ(unchanged, Bytes(10, 4));
}

TEST_F(SealedForms, KeycheckTellsEqualFromDifferentKeys) {
  auto first = make_keycheck(key_);
  auto second = make_keycheck(key_);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second) << "each key check has its own IV";
  EXPECT_TRUE(verify_keycheck(key_, *first).ok());
  EXPECT_TRUE(verify_keycheck(key_, *second).ok());
  // Under the other key the check fails with the tag-mismatch code; this is how differing personal
  // keys show up.
  EXPECT_EQ(verify_keycheck(other_, *first).error(), "E2E_TAG_MISMATCH");

  auto decoded = base64_decode(*first);
  ASSERT_TRUE(decoded.ok());
  const std::string text = to_text(*decoded);
  // The decoded key check is a JSON text with ciphertext, iv and tag in that order.
  EXPECT_LT(text.find("\"ciphertext\""), text.find("\"iv\""));
  EXPECT_LT(text.find("\"iv\""), text.find("\"tag\""));
}

// The receiver must refuse anything but the exact key-check text under its key, and report
// malformed headers with the decoder's or parser's own text.
TEST_F(SealedForms, KeycheckFailures) {
  auto wrong_text = seal_envelope(key_, byte_view("velmaren-e2e-keycheck-v2"));
  auto longer_text = seal_envelope(key_, byte_view(std::string(protocol::kKeycheckPlaintext) + "!"));
  // Takes a real key check apart, then replaces its tag with text that fails base64 decoding.
  SealedEnvelope bad_member = SealedEnvelope::from_json(*parse_json_body(to_text(*base64_decode(*make_keycheck(key_)))));
  bad_member.tag = "QR==";
  struct Case {
    std::string header;
    std::string expected;
    const char* note;
  };
  // Every structural problem, down to a JSON array or numeric members, ends as the tag-mismatch
  // code.
  const Case cases[] = {
      {base64_encode(wrong_text->text()), "E2E_TAG_MISMATCH", "another text under the right key"},
      {base64_encode(longer_text->text()), "E2E_TAG_MISMATCH", "the text with a suffix"},
      {base64_encode(std::string_view("{}")), "E2E_TAG_MISMATCH", "members missing count as empty"},
      {base64_encode(std::string_view("[1]")), "E2E_TAG_MISMATCH", "not an object"},
      {base64_encode(std::string_view(R"({"ciphertext":1,"iv":2,"tag":3})")), "E2E_TAG_MISMATCH",
       "members not text"},
      {"QR==", "Invalid base64: non-zero trailing bits", "header not base64"},
      {base64_encode(std::string_view("{nope")), parse_json_body("{nope").error(), "header not JSON"},
      {base64_encode(bad_member.text()), "Invalid base64: non-zero trailing bits", "member not base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Status status = verify_keycheck(key_, c.header);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.expected);
  }
}

TEST_F(SealedForms, EnvelopeReadingTexts) {
  const std::string proof = R"({"deviceId":"device-a","ip":"192.0.2.7","nonce":"aB3dE5f"})";
  auto envelope = seal_envelope(key_, byte_view(proof));
  ASSERT_TRUE(envelope.ok());
  const json wire = envelope->to_json();
  EXPECT_TRUE(wire.is_object());
  // to_json gives an object with exactly three members.
  EXPECT_EQ(wire.size(), 3u);

  // decode_envelope turns the base64 members into bytes and open_envelope then decrypts, so
  // malformed text and a wrong key fail at different steps.
  auto decoded = decode_envelope(SealedEnvelope::from_json(wire));
  ASSERT_TRUE(decoded.ok());
  auto opened = open_envelope(key_, *decoded);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(to_text(*opened), proof);
  // Envelope opening has its own error wording, not the E2E codes.
  EXPECT_EQ(open_envelope(other_, *decoded).error(), "decryption failed (wrong key or forged proof)");

  struct Case {
    SealedEnvelope envelope;
    const char* expected;
  };
  // The iv and the ciphertext are each checked before the tag: when one of them and the tag are
  // both bad, the error names the iv or the ciphertext.
  const Case cases[] = {
      {{envelope->ciphertext, "QR==", "QR=="}, "malformed iv"},
      {{"QR==", envelope->iv, "QR=="}, "malformed ciphertext"},
      {{envelope->ciphertext, envelope->iv, "not base64"}, "malformed tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto result = decode_envelope(c.envelope);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
  // An empty data object decodes (empty texts are valid base64) and then fails to open.
  auto empty = decode_envelope(SealedEnvelope::from_json(json::object()));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(open_envelope(key_, *empty).error(), "decryption failed (wrong key or forged proof)");
}

}  // namespace
}  // namespace velmaren::crypto
