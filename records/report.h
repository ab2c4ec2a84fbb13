// The supervisor's page: one self-contained HTML file (inline style and
// SVG, no script, nothing fetched) with the yield over time, the failing
// steps as a Pareto chart, and their tables.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "records/store.h"

namespace mpu::records {

struct ReportData {
  QString Store;   // the store's URL
  QString Window;  // what the report covers, in words ("since 2026-12-01 00:00")
  QDateTime Generated;
  YieldReport ByDay;
  ParetoReport Pareto;
};

bool GatherReport(TRecordStore& store, std::int64_t sinceMs, std::int64_t untilMs, ReportData& out,
                  SqlError& error);

// At most this many steps are drawn in the Pareto chart (the table lists all).
constexpr int kParetoBars = 15;

QByteArray ReportHtml(const ReportData& data);

}  // namespace mpu::records
