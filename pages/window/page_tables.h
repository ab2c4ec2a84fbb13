// What the pages' fixed tables share: their texts as QStrings and the rows
// that set an editor's range, step and start value.
#pragma once

#include <QString>

#include <string_view>

namespace mpu::pages {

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

}  // namespace mpu::pages
