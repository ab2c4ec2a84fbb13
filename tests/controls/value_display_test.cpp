// The value display's text.
#include <gtest/gtest.h>

#include <cmath>

#include "controls/sr_value_display.h"

namespace mpu {
namespace {

// The minimum width pads the magnitude with leading zeros and counts the decimal point and the
// decimals; the sign comes in front, outside that width. For example, -4.5 with width 4 and
// precision 1 gives "04.5", then "-04.5dB". A wider value such as -123.5 is not cut. -0.0 shows no
// sign, and 12.3456 rounds to 12.346.
TEST(ValueDisplayFormat, PaddedMagnitudeSignAndUnit) {
  const struct {
    float Value;
    int MinWidth;
    int Precision;
    const char* Unit;
    const char* Text;
  } cases[] = {
      {-4.5f, 4, 1, "dB", "-04.5dB"},  {4.5f, 4, 1, "dB", "04.5dB"},   {0.0f, 4, 1, "dB", "00.0dB"},
      {-60.0f, 4, 1, "dB", "-60.0dB"}, {-123.5f, 4, 1, "", "-123.5"},  {7.0f, 4, 0, "%", "0007%"},
      {2.25f, 6, 2, " V", "002.25 V"}, {-1.5f, 0, 1, "dB", "-1.5dB"},  {12.3456f, 4, 3, "", "12.346"},
      {-0.0f, 4, 1, "dB", "00.0dB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDisplayValue(c.Value, c.MinWidth, c.Precision, QString::fromLatin1(c.Unit)).toStdString(), c.Text)
        << c.Value;
}

// The defaults are width 4 and precision 1, so value 0 with no unit reads "00.0".
TEST(ValueDisplay, PropertiesAndRefusals) {
  TSRValueDisplay display;
  EXPECT_EQ(display.MinWidth(), 4);
  EXPECT_EQ(display.Precision(), 1);
  EXPECT_EQ(display.Text(), QStringLiteral("00.0"));
  display.SetUnitText(QStringLiteral("dB"));
  display.SetValue(-4.5f);
  EXPECT_EQ(display.Text(), QStringLiteral("-04.5dB"));

  // NaN and infinity are refused: the value stays at -4.5.
  display.SetValue(NAN);
  display.SetValue(INFINITY);
  EXPECT_EQ(display.Value(), -4.5f);
  // A width outside what is accepted here (-1, 33) and a precision outside it (-1, 10) are
  // refused, and the text is left unchanged.
  EXPECT_FALSE(display.SetMinWidth(-1));
  EXPECT_FALSE(display.SetMinWidth(33));
  EXPECT_FALSE(display.SetPrecision(-1));
  EXPECT_FALSE(display.SetPrecision(10));
  EXPECT_EQ(display.Text(), QStringLiteral("-04.5dB"));

  ASSERT_TRUE(display.SetPrecision(0));
  display.SetValue(-4.6f);
  // With precision 0, -4.6 rounds to 5 and is padded to four digits: "-0005dB".
  EXPECT_EQ(display.Text(), QStringLiteral("-0005dB"));
  ASSERT_TRUE(display.SetMinWidth(2));
  display.SetValue(-12.0f);
  // Width 2 needs no padding for 12, so the text is "-12dB".
  EXPECT_EQ(display.Text(), QStringLiteral("-12dB"));
}

// At or below the floor the number is replaced by the floor's text; the comparisons trim spaces,
// so only the words are checked.
TEST(ValueDisplay, AFloorReadsItsTextAtAndBelowIt) {
  TSRValueDisplay display;
  display.SetUnitText(QStringLiteral(" dB"));
  ASSERT_TRUE(display.SetMinWidth(1));
  ASSERT_TRUE(display.SetPrecision(0));
  display.SetFloor(-60.0f, QStringLiteral("-inf"));
  for (auto [value, text] : {std::pair{-60.0f, " -inf dB"}, std::pair{-75.0f, "-inf dB"}, std::pair{-59.0f, "-59 dB"},
                             std::pair{-6.0f, "-6 dB"}, std::pair{0.0f, "0 dB"}}) {
    display.SetValue(value);
    EXPECT_EQ(display.Text().trimmed(), QString::fromLatin1(text).trimmed()) << value;
  }
  // Setting an empty floor text turns the floor off, so -60 is shown as a number again.
  display.SetFloor(-60.0f, QString());  // off
  display.SetValue(-60.0f);
  EXPECT_EQ(display.Text(), QStringLiteral("-60 dB"));
}

}  // namespace
}  // namespace mpu
