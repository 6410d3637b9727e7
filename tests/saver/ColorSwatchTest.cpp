#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "saver/ColorSwatch.h"

namespace quorvane {
namespace {

// Entries that every generator must leave first and untouched.
const HueArray kEarlier{0.42f, -0.5f};

struct SeedCase {
  std::string name;
  std::function<HueArray&(HueArray&)> generate;
  std::vector<float> appended;  // exact single-precision values
};

// Each expected value is the single-precision sum reduced by fmodf with the sign kept, worked
// out once by hand in single precision: 0.1f - 0.3f is -0.20000002f, not -0.2f.
TEST(ColorSwatch, SeedGeneratorsAppendTheirHuesInOrder) {
  const std::vector<SeedCase> cases = {
      {"analogous 0.1",
       [](HueArray& h) -> HueArray& { return ColorSwatch::getAnalogous(h, 0.1f); },
       {0.1f, -0.1f, 0.3f}},
      {"triadic 0.1",
       [](HueArray& h) -> HueArray& { return ColorSwatch::getTriadic(h, 0.1f); },
       {0.1f, 0.4f, -0.20000002f}},
      {"triadic 0.9",
       [](HueArray& h) -> HueArray& { return ColorSwatch::getTriadic(h, 0.9f); },
       {0.9f, 0.20000005f, 0.59999996f}},
      {"complementary 0.5",
       [](HueArray& h) -> HueArray& { return ColorSwatch::getComplementary(h, 0.5f); },
       {0.5f, 0.0f}},
      {"tetradic 0.5",
       [](HueArray& h) -> HueArray& { return ColorSwatch::getTetradic(h, 0.5f); },
       {0.5f, 0.75f, 0.0f, 0.25f}},
      {"split complementary 0",
       [](HueArray& h) -> HueArray& { return ColorSwatch::getSplitComplementary(h, 0.0f); },
       {0.0f, -0.4f, 0.4f}},
  };
  for (const SeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    HueArray hues = kEarlier;
    HueArray& result = c.generate(hues);
    EXPECT_EQ(&result, &hues) << "the array given is the array returned";
    ASSERT_EQ(hues.size(), kEarlier.size() + c.appended.size());
    EXPECT_EQ(HueArray(hues.begin(), hues.begin() + 2), kEarlier);
    EXPECT_EQ(HueArray(hues.begin() + 2, hues.end()), c.appended);
  }
}

// The same cases by their approximate meaning: the minus side stays negative, never wrapped.
TEST(ColorSwatch, SeedGeneratorsKeepTheSignOfTheRemainder) {
  HueArray analogous;
  ColorSwatch::getAnalogous(analogous, 0.1f);
  EXPECT_NEAR(analogous[1], -0.1, 1e-7);
  EXPECT_NEAR(analogous[2], 0.3, 1e-7);

  HueArray triadic;
  ColorSwatch::getTriadic(triadic, 0.1f);
  EXPECT_NEAR(triadic[1], 0.4, 1e-7);
  EXPECT_NEAR(triadic[2], -0.2, 1e-7);  // not 0.8

  HueArray triadicHigh;
  ColorSwatch::getTriadic(triadicHigh, 0.9f);
  EXPECT_NEAR(triadicHigh[1], 0.2, 1e-7);
  EXPECT_NEAR(triadicHigh[2], 0.6, 1e-7);

  HueArray split;
  ColorSwatch::getSplitComplementary(split, 0.0f);
  EXPECT_EQ(split[1], -0.4f);
}

TEST(ColorSwatch, GradientDividesTheDistanceIntoCountSteps) {
  HueArray hues = kEarlier;
  HueArray& result = ColorSwatch::getGradient(hues, 0.5f, 1.0f, 6);
  EXPECT_EQ(&result, &hues);
  ASSERT_EQ(hues.size(), 8u);
  EXPECT_EQ(HueArray(hues.begin(), hues.begin() + 2), kEarlier);
  // 0.5f + i x (1.0f / 6), each step rounded to single precision, reduced by fmodf.
  EXPECT_EQ(HueArray(hues.begin() + 2, hues.end()),
            (HueArray{0.5f, 0.6666667f, 0.8333334f, 0.0f, 0.16666675f, 0.33333337f}));
  const double about[] = {0.5, 2.0 / 3, 5.0 / 6, 0, 1.0 / 6, 1.0 / 3};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(hues[static_cast<std::size_t>(2 + i)], about[i], 1e-7);
  EXPECT_EQ(hues[2], 0.5f);
  EXPECT_EQ(hues[5], 0.0f) << "the fourth sum is exactly 1";
}

TEST(ColorSwatch, GradientAndRandomWithNoCountAppendNothing) {
  for (const std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
    SCOPED_TRACE(count);
    srandom(3);
    const long next = random();
    srandom(3);
    HueArray hues = kEarlier;
    EXPECT_EQ(&ColorSwatch::getGradient(hues, 0.5f, 1.0f, count), &hues);
    EXPECT_EQ(&ColorSwatch::getRandomHSL(hues, count), &hues);
    EXPECT_EQ(hues, kEarlier);
    EXPECT_EQ(random(), next) << "no random number is drawn";
  }
}

// Counts beyond 32 bits reach the counted generators whole: a count narrowed on the way in
// would make a different number of hues. (Looping past 2^31 itself would need 8 GiB of hues;
// the loops count in the count's own type.)
TEST(ColorSwatch, CountedGeneratorsTakeSixtyFourBitCounts) {
  static_assert(std::is_same_v<decltype(&ColorSwatch::getGradient),
                               HueArray& (*)(HueArray&, float, float, std::int64_t)>);
  static_assert(
      std::is_same_v<decltype(&ColorSwatch::getRandomHSL), HueArray& (*)(HueArray&, std::int64_t)>);
  // 3 - 2^32 is no count at all, but narrowed to 32 bits it would be 3.
  constexpr std::int64_t wide = 3 - (std::int64_t{1} << 32);
  srandom(5);
  const long next = random();
  srandom(5);
  HueArray hues;
  EXPECT_EQ(&ColorSwatch::getGradient(hues, 0.5f, 1.0f, wide), &hues);
  EXPECT_EQ(&ColorSwatch::getRandomHSL(hues, wide), &hues);
  EXPECT_TRUE(hues.empty());
  EXPECT_EQ(random(), next) << "no random number is drawn";
}

TEST(ColorSwatch, RandomAppendsOneDrawPerHue) {
  srandom(9);
  std::vector<long> raw;
  for (int i = 0; i < 6; i++) raw.push_back(random());
  srandom(9);
  HueArray hues = kEarlier;
  EXPECT_EQ(&ColorSwatch::getRandomHSL(hues, 5), &hues);
  ASSERT_EQ(hues.size(), 7u);
  EXPECT_EQ(HueArray(hues.begin(), hues.begin() + 2), kEarlier);
  for (std::size_t i = 0; i < 5; i++) {
    EXPECT_EQ(hues[2 + i], static_cast<float>(static_cast<double>(raw[i]) / 2147483647.0)) << i;
    EXPECT_GE(hues[2 + i], 0.0f);
    EXPECT_LE(hues[2 + i], 1.0f);
  }
  EXPECT_EQ(random(), raw[5]) << "exactly five draws";
}

TEST(ColorSwatch, RainbowAppendsSevenFixedHuesEveryTime) {
  const HueArray rainbow{0.888f, 0.777f, 0.666f, 0.333f, 0.166f, 0.083f, 0.0f};
  HueArray hues = kEarlier;
  EXPECT_EQ(&ColorSwatch::getRainbowHSL(hues), &hues);
  EXPECT_EQ(&ColorSwatch::getRainbowHSL(hues), &hues);
  ASSERT_EQ(hues.size(), 16u);
  EXPECT_EQ(HueArray(hues.begin(), hues.begin() + 2), kEarlier);
  EXPECT_EQ(HueArray(hues.begin() + 2, hues.begin() + 9), rainbow);
  EXPECT_EQ(HueArray(hues.begin() + 9, hues.end()), rainbow);
}

TEST(ColorSwatch, SwatchOneOffsetsTheSeedInDoublePrecision) {
  struct Case {
    std::int32_t index;
    float seed;
    float hue;
  };
  // The seed widened to double, offset, narrowed again (worked out once by hand); index 0 of
  // 0.9f is above 1, unreduced.
  const Case cases[] = {
      {0, 0.1f, 0.4f},      {1, 0.1f, 0.3f},       {2, 0.1f, 0.2f},
      {3, 0.1f, 0.1f},      {3, 0.7321f, 0.7321f}, {4, 0.1f, 1.4901161e-09f},
      {5, 0.1f, -0.1f},     {6, 0.1f, -0.2f},      {0, 0.9f, 1.1999999f},
      {7, 0.1f, 0},         {100, 0.5f, 0},        {-1, 0.5f, 0},
      {INT32_MIN, 0.9f, 0}, {INT32_MAX, 0.9f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << " " << c.seed);
    EXPECT_EQ(ColorSwatch::getSwatchOne(c.index, c.seed), c.hue);
  }
  // The single-precision seed is not exactly one tenth: index 4 leaves a tiny positive rest.
  const float rest = ColorSwatch::getSwatchOne(4, 0.1f);
  EXPECT_GT(rest, 0.0f);
  EXPECT_NEAR(rest, 1.49e-9, 1e-11);
  EXPECT_NEAR(ColorSwatch::getSwatchOne(6, 0.1f), -0.2, 1e-7);  // not 0.8
  EXPECT_GT(ColorSwatch::getSwatchOne(0, 0.9f), 1.0f);
}

}  // namespace
}  // namespace quorvane
