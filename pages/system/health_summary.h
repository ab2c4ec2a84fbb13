// The environment and power summaries the IPC clients are sent, computed
// from the unit's health report (never from what the panel's controls show).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "protocol/system_records.h"

namespace mpu::pages {

// The environment and power summaries handed to IPC clients.
struct THealthSummary {
  std::uint32_t EnvironmentStatus = 0;
  QString EnvironmentHint;  // at most 256 characters
  std::uint32_t PowerStatus = 0;
  QString PowerHint;  // at most 256 characters
};

// The items joined as delimited text: '|' between items, an item holding a
// blank, '|' or a control character enclosed in blanks with its blanks
// doubled; the result trimmed of blanks and control characters at both ends
// and cut to `maxChars` UTF-16 units (never inside a surrogate pair).
QString HealthHintText(const QStringList& items, int maxChars = 256);

// The internal supply's sensor readings as shown ("41.2 °C", "38.5 %", "-"
// while there are none).
struct THealthReadings {
  QString Temperature = QStringLiteral("-");
  QString Humidity = QStringLiteral("-");
};

// The readings after a report: "-" while disconnected or without the
// internal supply; a supply that reports no sensors leaves `shown` standing.
THealthReadings ReadingsAfter(const THealthReadings& shown, const TMPUHealthInfo& info, bool connected);

// The summaries of a report (`connected` false: the disconnected state,
// whatever the report holds) with the environment states given, naming the
// readings shown.
THealthSummary HealthSummaryOf(const TMPUHealthInfo& info, bool connected, const THealthReadings& readings,
                               std::uint8_t TemperatureStatus, std::uint8_t HumidityStatus);

}  // namespace mpu::pages
