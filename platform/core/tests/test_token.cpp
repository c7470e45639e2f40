// The process-wide token table: lookups with the length needed, release by token and by owner.
#include <gtest/gtest.h>

#include <qvp/token.h>

TEST(Tokens, ResolveOnlyKnownLongEnoughLiveTokens) {
  uint8_t lBuffer[64] = {};
  int lOwner = 0;
  uint32_t lToken = qvp::RegisterToken(lBuffer, sizeof(lBuffer), &lOwner);
  ASSERT_NE(0u, lToken);
  EXPECT_EQ(0u, qvp::RegisterToken(nullptr, 8, &lOwner));

  uint32_t lLength = 0;
  EXPECT_EQ(lBuffer, qvp::ResolveToken(lToken, 64, &lLength));
  EXPECT_EQ(64u, lLength);
  EXPECT_EQ(nullptr, qvp::ResolveToken(lToken, 65));  // too short for the request
  EXPECT_EQ(nullptr, qvp::ResolveToken(0, 0));
  EXPECT_EQ(nullptr, qvp::ResolveToken(lToken + 1000, 0));  // never handed out

  EXPECT_TRUE(qvp::ReleaseToken(lToken));
  EXPECT_FALSE(qvp::ReleaseToken(lToken));
  EXPECT_EQ(nullptr, qvp::ResolveToken(lToken, 0));  // stale
  // A new registration of the same memory gets a new token: the old one stays dead.
  uint32_t lAgain = qvp::RegisterToken(lBuffer, sizeof(lBuffer), &lOwner);
  EXPECT_NE(lToken, lAgain);
  EXPECT_EQ(nullptr, qvp::ResolveToken(lToken, 0));

  int lOther = 0;
  uint32_t lSecond = qvp::RegisterToken(lBuffer + 8, 8, &lOwner);
  uint32_t lForeign = qvp::RegisterToken(lBuffer, 4, &lOther);
  EXPECT_EQ(2u, qvp::ReleaseTokens(&lOwner));
  EXPECT_EQ(nullptr, qvp::ResolveToken(lAgain, 0));
  EXPECT_EQ(nullptr, qvp::ResolveToken(lSecond, 0));
  EXPECT_EQ(lBuffer, qvp::ResolveToken(lForeign, 4));
  {
    qvp::ScopedToken lScoped(lBuffer, 16);
    EXPECT_EQ(lBuffer, qvp::ResolveToken(lScoped.Get(), 16));
    lToken = lScoped.Get();
  }
  EXPECT_EQ(nullptr, qvp::ResolveToken(lToken, 0));
  qvp::ReleaseToken(lForeign);
}
