/*
 * Tests errors that carry text plus a set of sentinel kinds. wrap prefixes context joined by ": ",
 * With appends detail after the sentinel text, Keeping replaces the text but keeps the kinds, and
 * Mark adds another kind. is() matches kinds by sentinel identity, not text, and the try macros
 * return the first failure.
 */
#include "backend/core/error.h"

#include <gtest/gtest.h>

#include "backend/core/result.h"

namespace nimbra {
namespace {

const Sentinel ErrTestKind{"test kind"};
const Sentinel ErrOtherKind{"other kind"};

TEST(ErrorTest, WrapKeepsSentinelThroughManyLayersAndReadsAsPrefixChain) {
  Error err = wrap("open database", wrap("ping database", Error(ErrTestKind)));
  EXPECT_EQ(err.Text(), "open database: ping database: test kind");
  EXPECT_TRUE(is(err, ErrTestKind));
  EXPECT_FALSE(is(err, ErrOtherKind));
}

TEST(ErrorTest, PlainErrorsMatchNoSentinelEvenWithTheSameText) {
  // The text equals ErrTestKind's, but a plain error carries no kind.
  EXPECT_FALSE(is(Error("test kind"), ErrTestKind));
}

TEST(ErrorTest, WithAndKeepingAndMark) {
  Error detailed = Error::With(ErrTestKind, "user bob");
  EXPECT_EQ(detailed.Text(), "test kind: user bob");
  EXPECT_TRUE(is(detailed, ErrTestKind));

  Error renamed = Error::Keeping("something else", detailed);
  EXPECT_EQ(renamed.Text(), "something else");
  EXPECT_TRUE(is(renamed, ErrTestKind));

  renamed.Mark(ErrOtherKind);
  EXPECT_TRUE(is(wrap("ctx", renamed), ErrOtherKind));
}

Result<int> Half(int v) {
  if (v % 2 != 0) return Fail(Error::With(ErrTestKind, "odd"));
  return v / 2;
}

Result<int> Quarter(int v) {
  // For 6, Half gives 3, then Half(3) fails as odd. Quarter returns that error and never reaches
  // its final return.
  NIMBRA_ASSIGN_OR_RETURN(int half, Half(v));
  NIMBRA_ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

Status CheckEven(int v) {
  NIMBRA_TRY(Half(v));
  return {};
}

TEST(ErrorTest, TryMacrosStopAtFirstError) {
  EXPECT_EQ(*Quarter(8), 2);
  auto odd = Quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_TRUE(is(odd.error(), ErrTestKind));
  EXPECT_TRUE(CheckEven(4));
  EXPECT_FALSE(CheckEven(3));
}

}  // namespace
}  // namespace nimbra
