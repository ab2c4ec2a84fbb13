// The unit's health report as the CLI shows it: text lines and JSON, with
// the status texts and number formats the window uses.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "protocol/system_records.h"

namespace mpu::cli {

QStringList HealthText(const TMPUHealthInfo& info);
QJsonObject HealthJson(const TMPUHealthInfo& info);

// "on, good", "on, FAILED" or "off" of a supply rail.
QString RailState(const TMPUPowerSupplyInfo& supply, std::size_t rail);

}  // namespace mpu::cli
