/*
 * Builds the supervisor's report page from a store's yield and Pareto queries. GatherReport fills
 * a ReportData with the per-day yield and the failing-step counts for a time window, and
 * ReportHtml turns that data into one UTF-8 HTML document. The page's two charts are inline SVG
 * drawn by YieldChart and ParetoChart, and its tables are built row by row beside them. Every text
 * that comes from records or the caller (day keys, step names, groups, limits, the store's URL,
 * the window) goes through Esc before it is placed in markup. Numbers are formatted by the Num,
 * Int and Percent helpers.
 */
#include "records/report.h"

#include <algorithm>
#include <cmath>

namespace mpu::records {
namespace {

// Text from records is anyone's: escaped everywhere it lands.
QString Esc(const QString& text) {
  // Replaces the five characters that carry meaning in HTML and XML with entities, so the result
  // fits both element content and quoted attribute values. Control characters below 0x20 and DEL
  // become U+FFFD, so a tab or newline in a record shows as the replacement character.
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += (c.unicode() < 0x20 || c.unicode() == 0x7F) ? QChar(u'\uFFFD') : c;
    }
  }
  return out;
}

// Gives fixed-point text; with the default of one decimal, 12.34 becomes "12.3".
QString Num(double v, int decimals = 1) {
  return QString::number(v, 'f', decimals);
}
QString Int(std::int64_t v) {
  return QString::number(v);
}
// The share is a fraction, so 0.875 becomes "87.5 %".
QString Percent(double share) {
  return Num(share * 100.0) + " %";
}

// Cuts the text to exactly `chars` characters, the last of them an ellipsis. A 50-character name
// with chars 38 keeps its first 37 characters and adds the ellipsis; text of 38 or fewer
// characters is unchanged.
QString Shortened(const QString& text, int chars) {
  return text.size() <= chars ? text : text.left(chars - 1) + QChar(0x2026);
}

QString Values(const ParetoRow& r) {
  // Without any measured value there is no range to summarise, so the cell shows a dash.
  if (r.Measured == 0) return "-";
  const QString unit = r.Unit.isEmpty() ? QString() : " " + r.Unit;
  // Min 1.2, Max 3.4, Unit "V", Mean 2.3, StdDev 0.5 and Measured 4 give "1.200 .. 3.400 V, mean
  // 2.300, sd 0.500 (4 values)". The caller escapes the whole string.
  return QStringLiteral("%1 .. %2%3, mean %4, sd %5 (%6 values)")
      .arg(Num(r.Min, 3), Num(r.Max, 3), unit, Num(r.Mean, 3), Num(r.StdDev, 3), Int(r.Measured));
}

QString LimitsText(const ParetoRow& r) {
  QStringList parts;
  // Each limits text is escaped here because ReportHtml places this result unescaped, and an empty
  // text shows as a dash. Each entry carries its count only when the step failed under more than
  // one limits text; the entries are joined by <br>.
  for (const auto& [limits, count] : r.Limits)
    parts << (r.Limits.size() > 1 ? QStringLiteral("%1 (%2&#215;)")
                                        .arg(Esc(limits.isEmpty() ? "-" : limits), Int(count))
                                  : Esc(limits.isEmpty() ? "-" : limits));
  return parts.join("<br>");
}

// First-pass and final yield per day as two lines over 0..100 %.
QString YieldChart(const std::vector<YieldRow>& days) {
  // The plot area is 760 - 56 - 20 = 684 wide and 300 - 20 - 70 = 210 high. The margins leave room
  // for the percent labels on the left and for the rotated day labels and the legend below.
  constexpr double kWidth = 760, kHeight = 300, kLeft = 56, kRight = 20, kTop = 20, kBottom = 70;
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  QString svg = QStringLiteral(
                    "<svg id=\"yield-chart\" class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" "
                    "viewBox=\"0 0 %1 %2\" "
                    "role=\"img\" aria-label=\"First-pass and final yield per day\">\n")
                    .arg(kWidth)
                    .arg(kHeight);
  // Grid lines are drawn every 25 %. p = 100 lands at y = 20, the top of the plot, and p = 0 at y
  // = 230, its bottom.
  for (int p = 0; p <= 100; p += 25) {
    const double y = kTop + (1 - p / 100.0) * plotH;
    svg += QStringLiteral(
               "<line class=\"grid\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\"/>"
               "<text class=\"axis\" x=\"%4\" y=\"%5\" text-anchor=\"end\">%6 %</text>\n")
               .arg(Num(kLeft), Num(y), Num(kLeft + plotW), Num(kLeft - 6), Num(y + 4))
               .arg(p);
  }
  // With no days the grid and a note are still drawn, so the chart keeps its place on the page and
  // the x mapping below never sees n = 0.
  if (days.empty()) {
    svg += QStringLiteral(
               "<text class=\"empty\" x=\"%1\" y=\"%2\" text-anchor=\"middle\">No checks in this "
               "window</text>\n")
               .arg(Num(kLeft + plotW / 2), Num(kTop + plotH / 2));
    return svg + "</svg>\n";
  }
  const std::size_t n = days.size();
  const auto x = [&](std::size_t i) {
    // A single day is centred at x = 398. Otherwise the days spread evenly from x = 56 to x = 740,
    // so 3 days sit at 56, 398 and 740.
    return n == 1 ? kLeft + plotW / 2 : kLeft + plotW * static_cast<double>(i) / (n - 1);
  };
  const auto y = [&](double share) { return kTop + (1 - share) * plotH; };
  // Thins the day labels to about twelve. With 30 days, labelEvery is (30 + 11) / 12 = 3, so days
  // 0, 3, ..., 27 are labelled, and the last day (29) is always labelled.
  const std::size_t labelEvery = std::max<std::size_t>(1, (n + 11) / 12);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % labelEvery != 0 && i + 1 != n) continue;
    svg += QStringLiteral(
               "<text class=\"axis\" x=\"%1\" y=\"%2\" text-anchor=\"end\" transform=\"rotate(-35 "
               "%1 %2)\">%3</text>\n")
               .arg(Num(x(i)), Num(kTop + plotH + 16), Esc(days[i].Key));
  }
  // Each series names its share method and its count field through member pointers, so one loop
  // draws both lines, their dots and the dots' tooltips.
  struct Series {
    const char* Id;
    const char* Name;
    double (YieldRow::*Share)() const;
    std::int64_t YieldRow::*Count;
  };
  const Series series[] = {
      {"first-pass", "first-pass yield", &YieldRow::FirstPassYield, &YieldRow::FirstPass},
      {"final", "final yield", &YieldRow::FinalYield, &YieldRow::FinalPass}};
  for (const Series& s : series) {
    QStringList points;
    // The polyline runs over all days in order. Each dot below repeats the same point and adds a
    // title with the day, the yield and the count of units behind it.
    for (std::size_t i = 0; i < n; ++i) points << Num(x(i)) + "," + Num(y((days[i].*s.Share)()));
    svg +=
        QStringLiteral("<polyline class=\"line %1\" points=\"%2\"/>\n").arg(s.Id, points.join(' '));
    for (std::size_t i = 0; i < n; ++i)
      svg += QStringLiteral(
                 "<circle class=\"dot %1\" cx=\"%2\" cy=\"%3\" r=\"3.5\"><title>%4: %5 %6 (%7 of "
                 "%8 units)</title></circle>\n")
                 .arg(QString::fromLatin1(s.Id), Num(x(i)), Num(y((days[i].*s.Share)())),
                      Esc(days[i].Key), QString::fromLatin1(s.Name), Percent((days[i].*s.Share)()),
                      Int(days[i].*s.Count), Int(days[i].Units));
  }
  // The legend below the axis labels.
  const double ly = kHeight - 10;
  // Each legend sample uses the same classes as its series, so the page's style colours the legend
  // and the line alike.
  svg += QStringLiteral(
             "<line class=\"line first-pass\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\"/>"
             "<text class=\"axis\" x=\"%4\" y=\"%5\">first-pass yield</text>"
             "<line class=\"line final\" x1=\"%6\" y1=\"%2\" x2=\"%7\" y2=\"%2\"/>"
             "<text class=\"axis\" x=\"%8\" y=\"%5\">final yield</text>\n")
             .arg(Num(kLeft), Num(ly - 4), Num(kLeft + 24), Num(kLeft + 30), Num(ly),
                  Num(kLeft + 150), Num(kLeft + 174), Num(kLeft + 180));
  return svg + "</svg>\n";
}

// The failing steps as bars, most first, with the running share of all
// failures beside each.
QString ParetoChart(const ParetoReport& pareto) {
  const int bars = std::min<int>(kParetoBars, static_cast<int>(pareto.Rows.size()));
  constexpr double kWidth = 760, kLabel = 270, kBarMax = 360, kRow = 26, kTop = 28;
  // The height follows the bar count, with room for one row when there are none: 15 bars give 28 +
  // 15 * 26 + 16 = 434, and none give 70.
  const double height = kTop + std::max(bars, 1) * kRow + 16;
  QString svg = QStringLiteral(
                    "<svg id=\"pareto-chart\" class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" "
                    "viewBox=\"0 0 %1 %2\" "
                    "role=\"img\" aria-label=\"Failing steps by count\">\n")
                    .arg(kWidth)
                    .arg(Num(height));
  svg += QStringLiteral(
             "<text class=\"axis\" x=\"%1\" y=\"16\">failures</text><text class=\"axis\" x=\"%2\" "
             "y=\"16\" "
             "text-anchor=\"end\">cumulative</text>\n")
             .arg(Num(kLabel))
             .arg(Num(kWidth - 8));
  if (bars == 0) {
    svg += QStringLiteral(
               "<text class=\"empty\" x=\"%1\" y=\"%2\" text-anchor=\"middle\">No failing steps in "
               "this window</text>\n")
               .arg(Num(kWidth / 2), Num(kTop + 16));
    return svg + "</svg>\n";
  }
  // The cumulative share is taken against the failures of every row, not only the drawn ones, so
  // the last drawn bar shows less than 100 % when rows are cut off.
  std::int64_t all = 0;
  for (const ParetoRow& r : pareto.Rows) all += r.Count();
  // Bars are scaled against the first row's count, floored at 1. With rows in most-first order the
  // first bar is kBarMax (360) long, so counts of 8 and 4 give bars of 360 and 180.
  const double most = static_cast<double>(std::max<std::int64_t>(1, pareto.Rows.front().Count()));
  std::int64_t running = 0;
  for (int i = 0; i < bars; ++i) {
    const ParetoRow& r = pareto.Rows[static_cast<std::size_t>(i)];
    running += r.Count();
    const double top = kTop + i * kRow;
    // The FAIL and ERROR parts of a bar are stacked: the error rectangle starts where the fail
    // rectangle ends, and the count text is placed after both.
    const double failW = kBarMax * static_cast<double>(r.Failed) / most;
    const double errW = kBarMax * static_cast<double>(r.Errors) / most;
    svg += QStringLiteral(
               "<g class=\"bar\"><title>%1 (%2): %3 FAIL, %4 ERROR</title>"
               "<text class=\"label\" x=\"%5\" y=\"%6\" text-anchor=\"end\">%7</text>")
               .arg(Esc(r.Name), Esc(r.Group), Int(r.Failed), Int(r.Errors), Num(kLabel - 8),
                    Num(top + 15), Esc(Shortened(r.Name, 38)));
    svg += QStringLiteral("<rect class=\"fail\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"18\"/>")
               .arg(Num(kLabel), Num(top + 2), Num(failW));
    if (r.Errors > 0)
      svg += QStringLiteral("<rect class=\"error\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"18\"/>")
                 .arg(Num(kLabel + failW), Num(top + 2), Num(errW));
    // Rows counting 6, 3 and 1 (all = 10) show 60.0 %, 90.0 % and 100.0 % in the right-hand
    // column.
    svg += QStringLiteral(
               "<text class=\"axis\" x=\"%1\" y=\"%2\">%3</text>"
               "<text class=\"axis\" x=\"%4\" y=\"%2\" text-anchor=\"end\">%5</text></g>\n")
               .arg(Num(kLabel + failW + errW + 6), Num(top + 15), Int(r.Count()), Num(kWidth - 8),
                    Percent(static_cast<double>(running) / static_cast<double>(all)));
  }
  return svg + "</svg>\n";
}

}  // namespace

bool GatherReport(TRecordStore& store, std::int64_t sinceMs, std::int64_t untilMs, ReportData& out,
                  SqlError& error) {
  // The time is stamped before querying, and both queries read the same window. The && stops at
  // the first query that fails, leaving its reason in `error` and `out` partly filled.
  out.Generated = QDateTime::currentDateTime();
  return store.Yield(YieldBy::Day, sinceMs, untilMs, out.ByDay, error) &&
         store.Pareto(sinceMs, untilMs, out.Pareto, error);
}

QByteArray ReportHtml(const ReportData& data) {
  // The summary row reads the totals over the whole window, while ByDay.Groups feeds the chart and
  // the per-day table.
  const YieldRow& t = data.ByDay.Total;
  // The style sheet's classes (grid, axis, label, line, first-pass, final, fail, error, empty) are
  // the ones the two chart builders write into their SVG.
  QString html = QStringLiteral(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Nothing is loaded from anywhere and nothing runs: the page is all here.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>MPU production records</title>\n<style>\n"
      "body{font-family:sans-serif;margin:1.5em auto;max-width:62em;color:#222;padding:0 1em}\n"
      "h1{font-size:1.5em}h2{font-size:1.2em;margin-top:2em}\n"
      ".meta{color:#555}\n"
      "table{border-collapse:collapse;margin:.8em 0;font-size:.9em}\n"
      "th,td{border:1px solid #ccc;padding:.25em .6em;text-align:left;vertical-align:top}\n"
      "td.n{text-align:right}\n"
      ".chart{width:100%;height:auto;max-width:760px;display:block}\n"
      ".chart .grid{stroke:#ddd;stroke-width:1}\n"
      ".chart .axis,.chart .label{font-size:11px;fill:#444}\n"
      ".chart .empty{font-size:14px;fill:#888}\n"
      ".chart .line{fill:none;stroke-width:2}\n"
      ".chart .first-pass{stroke:#1f77b4;fill:#1f77b4}.chart .final{stroke:#2ca02c;fill:#2ca02c}\n"
      ".chart polyline.line{fill:none}\n"
      ".chart .fail{fill:#d62728}.chart .error{fill:#ff9f1c}\n"
      "</style>\n</head>\n<body>\n");
  html += "<h1>MPU production records</h1>\n";
  // The window and store texts come from the caller and are escaped like record text.
  html += QStringLiteral("<p class=\"meta\">Checks %1 in <code>%2</code>; generated %3.</p>\n")
              .arg(Esc(data.Window), Esc(data.Store), Esc(data.Generated.toString(Qt::ISODate)));
  html +=
      "<table id=\"summary\"><tr><th>units</th><th>checks</th><th>first-pass yield</th><th>final "
      "yield</th>"
      "<th>checks without a unit</th></tr>\n";
  // Each yield is followed in brackets by the count it rests on, FirstPass or FinalPass.
  html += QStringLiteral(
              "<tr><td class=\"n\">%1</td><td class=\"n\">%2</td><td class=\"n\">%3 (%4)</td>"
              "<td class=\"n\">%5 (%6)</td><td class=\"n\">%7</td></tr></table>\n")
              .arg(Int(t.Units), Int(t.Runs), Percent(t.FirstPassYield()), Int(t.FirstPass),
                   Percent(t.FinalYield()), Int(t.FinalPass), Int(data.ByDay.RunsWithoutSerial));

  html += "<h2>Yield over time</h2>\n" + YieldChart(data.ByDay.Groups);
  html +=
      "<table "
      "id=\"yield-table\"><tr><th>day</th><th>units</th><th>checks</th><th>first-pass</"
      "th><th>final</th></tr>\n";
  for (const YieldRow& d : data.ByDay.Groups)
    html +=
        QStringLiteral(
            "<tr><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td><td class=\"n\">%4</td>"
            "<td class=\"n\">%5</td></tr>\n")
            .arg(Esc(d.Key), Int(d.Units), Int(d.Runs), Percent(d.FirstPassYield()),
                 Percent(d.FinalYield()));
  html += "</table>\n";

  html += QStringLiteral(
              "<h2>Failing steps</h2>\n<p class=\"meta\">%1 of %2 checks did not pass.</p>\n")
              .arg(Int(data.Pareto.FailedRuns), Int(data.Pareto.Runs));
  html += ParetoChart(data.Pareto);
  html +=
      "<table "
      "id=\"pareto-table\"><tr><th>#</th><th>step</th><th>group</th><th>FAIL</th><th>ERROR</th>"
      "<th>limits</th><th>measured values of the failures</th></tr>\n";
  int rank = 0;
  // Ranks count from 1 in the order the store returned the rows. LimitsText goes in as it is
  // because it escapes its own parts, while Values is escaped whole here.
  for (const ParetoRow& r : data.Pareto.Rows)
    html += QStringLiteral(
                "<tr><td class=\"n\">%1</td><td>%2</td><td>%3</td><td class=\"n\">%4</td><td "
                "class=\"n\">%5</td>"
                "<td>%6</td><td>%7</td></tr>\n")
                .arg(Int(++rank), Esc(r.Name), Esc(r.Group), Int(r.Failed), Int(r.Errors),
                     LimitsText(r), Esc(Values(r)));
  html += "</table>\n</body>\n</html>\n";
  // The page is built as a QString and returned as UTF-8 bytes, matching the charset its head
  // declares.
  return html.toUtf8();
}

}  // namespace mpu::records
