// What the pages' fixed tables share: their texts as QStrings, the rows
// that set an editor's range, step and start value, and the look of a
// source's status LED.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <string_view>

namespace mpu::pages {

// The bottom of a fader closes the channel: its scale reads "-∞" there
// and its value display "-inf".
inline constexpr const char* kFaderClosedLabel = "-\u221E";
inline constexpr const char* kFaderClosedText = "-inf";
// The unit of the value displays beside the faders ("-6 dB").
inline constexpr const char* kDisplayUnit = " dB";

// A reported value that a list does not hold, as the list shows it.
inline QString UnknownValueText(long long value) { return QStringLiteral("unknown (%1)").arg(value); }

// A table text as a QString.
inline QString TableText(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// An editor whose range and start value the window sets when it is
// created: object name, range, start value, step and page step.
struct TEditorRange {
  std::string_view Name;
  double Min;
  double Max;
  double Start;
  double Step;
  double PageStep;
};

// The status LED of an input or output source, for its SourceStatus byte.
struct TStatusLook {
  const char* Caption;
  QColor Color;
};
inline TStatusLook StatusLook(std::uint8_t sourceStatus) {
  switch (sourceStatus) {
    case 0: return {"RESERVED", QColor(0, 255, 255)};
    case 1: return {"NOT INSTALLED", QColor(255, 0, 0)};
    case 2: return {"AVAILALBLE", QColor(0, 255, 0)};
    default: return {"UNKNOWN", QColor(255, 255, 0)};
  }
}

}  // namespace mpu::pages
