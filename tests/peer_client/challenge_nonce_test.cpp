#include <gtest/gtest.h>

#include <map>

#include "peer_client/identity_challenge.h"

namespace velmaren {
namespace {

// A byte taken modulo 62 makes the first eight characters a quarter more likely than the rest;
// the nonce must not show that bias.
TEST(ChallengeNonce, SevenCharactersDrawnEvenlyFromTheAlphabet) {
  std::map<char, std::size_t> counts;
  constexpr std::size_t kNonces = 40'000;
  for (std::size_t i = 0; i < kNonces; ++i) {
    const std::string nonce = make_challenge_nonce();
    ASSERT_EQ(nonce.size(), 7u);
    for (const char c : nonce) {
      ASSERT_NE(kChallengeNonceAlphabet.find(c), std::string_view::npos) << c;
      ++counts[c];
    }
  }
  ASSERT_EQ(counts.size(), 62u);
  double head = 0, rest = 0;
  for (std::size_t i = 0; i < 62; ++i) (i < 8 ? head : rest) += static_cast<double>(counts[kChallengeNonceAlphabet[i]]);
  const double ratio = (head / 8) / (rest / 54);
  EXPECT_NEAR(ratio, 1.0, 0.08);  // the modulo bias would give 1.25
}

}  // namespace
}  // namespace velmaren
