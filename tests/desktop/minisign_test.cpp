// Signatures made at test time by Debian's minisign, checked by our verifier.
#include "desktop/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/child_process.h"
#include "crypto/base64.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

// Reads in binary mode so the signature and key text keep their exact bytes, line endings
// included.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates before writing, so a shorter text fully replaces the old content. The temporary stream
// is flushed and closed at the end of the statement, so a read right after sees the new bytes.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Splits on '\n' only. A final newline adds no empty trailing entry, so a four-line signature file
// gives exactly four entries.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Puts '\n' after every line, the last one too, so join_lines(split_lines(t)) gives back t
// whenever t ends in a newline.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// ASSERT_* in a void helper returns only from the helper, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop the test as well.
void run_minisign(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"minisign"};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<ChildOutcome> run = run_and_wait(argv);
  ASSERT_TRUE(run.ok()) << "minisign cannot be started (scripts/setup.sh installs it): " << run.error();
  // Either a death by signal or a non-zero exit fails the test and shows minisign's captured
  // output.
  ASSERT_TRUE(run->exited && run->exit_code == 0) << run->output;
}

class MinisignTest : public ::testing::Test {
 protected:
  // Makes two key pairs, "trusted" and "other". -W leaves the secret key without a password, so
  // signing later needs no input.
  void SetUp() override {
    for (const char* name : {"trusted", "other"}) {
      ASSERT_NO_FATAL_FAILURE(run_minisign({"-G", "-W", "-p", dir_.file(std::string(name) + ".pub"), "-s",
                                            dir_.file(std::string(name) + ".key")}));
    }
    // The file is 15 + 5000 = 5015 bytes, so the byte flipped later falls inside the first line.
    write_text(file_, "an update file\n" + std::string(5000, 'x'));
  }

  // Signs the file with the named key; `plain` asks for the form without the prehash.
  std::string sign(const char* key, bool plain) {
    // Gives each key and form its own name, such as "trusted.hashed.minisig", so the three
    // signatures of one test don't overwrite each other.
    const std::string out = dir_.file(std::string(key) + (plain ? ".plain" : ".hashed") + ".minisig");
    std::vector<std::string> args{"-S", "-s", dir_.file(std::string(key) + ".key"), "-m", file_, "-x", out,
                                  "-t", "timestamp:1700000000\tfile:update.bin"};
    // -l asks minisign for the legacy form, which signs the file itself rather than its prehash.
    if (plain) args.push_back("-l");
    run_minisign(args);
    return read_text(out);
  }

  // A parse failure marks the test failed but still returns a default key, so callers go on and
  // fail on their own checks.
  MinisignPublicKey trusted_key() {
    Result<MinisignPublicKey> key = parse_minisign_public_key(read_text(dir_.file("trusted.pub")));
    EXPECT_TRUE(key.ok()) << key.error();
    return key.ok() ? *key : MinisignPublicKey{};
  }

  // A parse error is returned unchanged, so the cases can match parser messages ("not valid
  // base64", "four lines expected") the same way as verifier messages.
  Status verify(const std::string& signature_text) {
    Result<MinisignSignature> signature = parse_minisign_signature(signature_text);
    if (!signature) return Err(signature.error());
    return verify_minisign_file(trusted_key(), *signature, file_);
  }

  testing::TempDir dir_;
  std::string file_ = dir_.file("update.bin");
};

TEST_F(MinisignTest, SignaturesVerifyOnlyWhenKeyFileAndTrustedCommentAllMatch) {
  const std::string plain = sign("trusted", true);
  const std::string hashed = sign("trusted", false);
  const std::string foreign = sign("other", false);
  // Checks that the two signatures really are of different forms, so the case table doesn't test
  // one form twice.
  ASSERT_TRUE(parse_minisign_signature(hashed)->prehashed);
  ASSERT_FALSE(parse_minisign_signature(plain)->prehashed);

  // lines.at throws if the text has fewer lines than the index asks for.
  auto with_line = [](const std::string& text, std::size_t index, const std::string& line) {
    auto lines = split_lines(text);
    lines.at(index) = line;
    return join_lines(lines);
  };
  // Appends to the third line, the trusted comment, and leaves the global signature that covered
  // the old text.
  auto changed_comment = [&](const std::string& text) {
    return with_line(text, 2, split_lines(text).at(2) + "x");
  };

  struct Case {
    const char* note;
    std::string signature;
    bool flip_file_byte;
    const char* error;  // nullptr: verifies
  };
  const Case cases[] = {
      {"plain form", plain, false, nullptr},
      {"prehashed form", hashed, false, nullptr},
      {"prehashed form as base64 of the file", crypto::base64_encode(hashed), false, nullptr},
      // A verifier that skipped the file check would let a changed update through.
      {"plain, one file byte changed", plain, true, "does not match the file"},
      {"prehashed, one file byte changed", hashed, true, "does not match the file"},
      // The trusted comment must be bound to the signature, or its text can be forged.
      {"plain, trusted comment changed", changed_comment(plain), false, "trusted comment does not match"},
      {"prehashed, trusted comment changed", changed_comment(hashed), false, "trusted comment does not match"},
      // A good signature by another key is still not ours.
      {"signed by another key", foreign, false, "but the trusted key is"},
      {"signature line not base64", with_line(hashed, 1, "RUQ!!!not-base64!!!"), false, "not valid base64"},
      {"global signature not base64", with_line(hashed, 3, "%%%%"), false, "not valid base64"},
      {"base64 wrapping is garbage", "@@@@", false, "not valid base64"},
      {"only two lines", join_lines({split_lines(hashed).at(0), split_lines(hashed).at(1)}), false,
       "four lines expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Reads the file fresh and restores it right after verify and before any ASSERT, so a flipped
    // byte never carries into the next case.
    const std::string original = read_text(file_);
    if (c.flip_file_byte) {
      std::string changed = original;
      // XOR with 1 changes byte 7 of "an update file" and keeps the length, so only the content
      // check can catch it.
      changed[7] ^= 1;
      write_text(file_, changed);
    }
    const Status outcome = verify(c.signature);
    write_text(file_, original);
    if (c.error == nullptr) {
      EXPECT_TRUE(outcome.ok()) << outcome.error();
    } else {
      ASSERT_FALSE(outcome.ok());
      // Matches a substring, so only the stable part of each message must appear.
      EXPECT_NE(outcome.error().find(c.error), std::string::npos) << outcome.error();
    }
  }
}

TEST_F(MinisignTest, PublicKeysParseInEveryFormAndBadOnesAreNamed) {
  const std::string file = read_text(dir_.file("trusted.pub"));
  // Index 1 is the bare base64 key line, under the untrusted comment.
  const std::string line = split_lines(file).at(1);
  const MinisignPublicKey expected = trusted_key();
  // The key file names its id in its comment, as minisign prints it (without leading zeros).
  const std::string id_text = minisign_key_id_text(expected.key_id);
  // Drops leading zeros but keeps at least one character. "007F" gives "7F", and "0000" gives "0"
  // because npos is clamped to size-1.
  const std::string printed = id_text.substr(std::min(id_text.find_first_not_of('0'), id_text.size() - 1));
  EXPECT_EQ(split_lines(file).at(0), "untrusted comment: minisign public key " + printed) << id_text;

  // The three accepted forms are the whole file, the key line alone, and the whole file in base64.
  // Each must give the same key and id.
  for (const std::string& form : {file, line, crypto::base64_encode(file)}) {
    Result<MinisignPublicKey> key = parse_minisign_public_key(form);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->key, expected.key);
    EXPECT_EQ(key->key_id, expected.key_id);
  }

  struct Case {
    const char* note;
    std::string text;
    const char* error;
  };
  // 40 base64 characters decode to 40/4*3 = 30 bytes, which is the count named in the error. '*'
  // is outside the base64 alphabet. 42 'A' bytes have the right length but are refused as a key.
  const Case cases[] = {
      {"short key", line.substr(0, 40), "42 bytes expected, found 30"},
      {"bad base64", "RWQ*" + line.substr(4), "not valid base64"},
      {"file without key line", split_lines(file).at(0), "key line is missing"},
      {"not a key", crypto::base64_encode(std::string(42, 'A')), "not an Ed25519 key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Result<MinisignPublicKey> key = parse_minisign_public_key(c.text);
    ASSERT_FALSE(key.ok());
    EXPECT_NE(key.error().find(c.error), std::string::npos) << key.error();
  }
}

}  // namespace
}  // namespace velmaren
