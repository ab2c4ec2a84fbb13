// The HTML report as a supervisor opens it: loaded in headless Chromium,
// no console message (an SVG coordinate that is not a number, a blocked
// script or fetch would log one), both charts drawn with what the store
// holds, and a record's text shown as text, never as markup.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include "records/report.h"
#include "tests/records/records_fixture.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixed path of the browser; RecordsReport::SetUp skips each test when no executable file is
// there.
constexpr const char* kChromium = "/usr/bin/chromium";

// Outcome of one headless load: Ok only for a normal exit with code 0, Dom the page as Chromium
// serialises it after loading, Failure set whenever Ok is false.
struct TLoaded {
  bool Ok = false;
  QString Dom;
  QStringList Console;  // the page's console messages
  QString Failure;
};

// Runs Chromium once with a fresh profile in a temporary directory, which is removed when profile
// goes out of scope. Logging goes to stderr so console messages can be read, and --dump-dom puts
// the DOM on stdout. The call blocks until Chromium exits.
TLoaded LoadInChromium(const QString& file) {
  TLoaded out;
  QTemporaryDir profile;
  QProcess chromium;
  chromium.start(kChromium,
                 {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + profile.path(), "--enable-logging=stderr", "--v=0",
                  "--dump-dom", QUrl::fromLocalFile(file).toString()});
  // On a timeout the process is killed and waited for briefly so it is not left running; Ok stays
  // false, and Dom and Console stay empty.
  if (!chromium.waitForFinished(90000)) {
    chromium.kill();
    chromium.waitForFinished(5000);
    out.Failure = "Chromium did not finish within 90 s";
    return out;
  }
  out.Dom = QString::fromUtf8(chromium.readAllStandardOutput());
  // Only stderr lines carrying the :CONSOLE marker count as console messages; Chromium's other log
  // lines are ignored.
  for (const QString& line : QString::fromUtf8(chromium.readAllStandardError()).split('\n'))
    if (line.contains(":CONSOLE")) out.Console << line;
  out.Ok = chromium.exitStatus() == QProcess::NormalExit && chromium.exitCode() == 0;
  if (!out.Ok) out.Failure = QStringLiteral("Chromium ended with %1").arg(chromium.exitCode());
  return out;
}

// Gathers the whole store, from 0 to kNoLimitMs, with fixed Store and Window labels and writes the
// HTML to path. Failures are only EXPECTed, so a file is still written and loaded. The path is
// returned so the call can feed LoadInChromium directly.
QString WriteReport(const QString& path, records::TRecordStore& store) {
  records::ReportData data;
  data.Store = "sqlite:/var/lib/line-3/records.sqlite";
  data.Window = "of all time";
  records::SqlError error;
  EXPECT_TRUE(records::GatherReport(store, 0, records::kNoLimitMs, data, error)) << error.Message;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(records::ReportHtml(data));
  return path;
}

class RecordsReport : public StoreFixture {
 protected:
  // The skip comes before StoreFixture::SetUp, so no temporary folder is made when Chromium is
  // missing.
  void SetUp() override {
    if (!QFileInfo(kChromium).isExecutable())
      GTEST_SKIP() << kChromium << " is not installed: scripts/setup installs the package chromium";
    StoreFixture::SetUp();
  }
};

TEST_P(RecordsReport, ChromiumShowsBothChartsWithoutAConsoleMessage) {
  auto store = Open();
  ASSERT_TRUE(store);
  // Markup, a %1 placeholder, an ampersand and quotes: the page must show all of it literally.
  const QString hostile = "<script>alert(1)</script> %1 & \"q\"";
  std::vector<QJsonObject> line;
  const char* days[] = {"2026-12-11", "2026-12-12", "2026-12-13"};
  int n = 0;
  // Three days of four units make twelve runs, and n = 3, 6, 9 and 12 fail. Odd n (3, 9) fail the
  // +12 V step and even n (6, 12) fail the step named hostile, so the Pareto gets two bars of two
  // failures each. Every day has at least one failing unit.
  for (const char* day : days)
    for (int unit = 0; unit < 4; ++unit) {
      ++n;
      const bool fails = n % 3 == 0;
      line.push_back(CheckRecord(
          QStringLiteral("r%1").arg(n), QStringLiteral("U%1-%2").arg(day).arg(unit),
          QStringLiteral("%1T08:%2:00+01:00").arg(day).arg(unit * 10, 2, 10, QChar('0')),
          fails ? "FAIL" : "PASS", "line-3", "Line 3",
          {fails ? StepSpec{"power", n % 2 ? "Host +12V In" : hostile, "FAIL", 11.0 + n * 0.01,
                            11.6, 12.4, "V", ">= 11.6 V"}
                 : StepSpec{"power", "Host +5V", "PASS", 5.0, 4.75, 5.25, "V", "5 %"}}));
    }
  AddAll(*store, line);
  const TLoaded page =
      LoadInChromium(WriteReport(QString::fromStdString((dir / "report.html").string()), *store));
  ASSERT_TRUE(page.Ok) << page.Failure.toStdString();
  EXPECT_TRUE(page.Console.isEmpty()) << page.Console.join('\n').toStdString();

  // The yield: two lines of one point per day.
  const qsizetype yieldAt = page.Dom.indexOf("<svg id=\"yield-chart\"");
  ASSERT_GE(yieldAt, 0) << page.Dom.left(2000).toStdString();
  const QString yield = page.Dom.mid(yieldAt, page.Dom.indexOf("</svg>", yieldAt) - yieldAt);
  EXPECT_EQ(yield.count("<polyline"), 2);
  // Six points: two lines times three days, 2026-12-11 to 2026-12-13.
  EXPECT_EQ(yield.count("<circle"), 6);
  EXPECT_THAT(yield.toStdString(), HasSubstr(">2026-12-12<"));
  // The Pareto: one bar per failing step, the most frequent first.
  const qsizetype paretoAt = page.Dom.indexOf("<svg id=\"pareto-chart\"");
  ASSERT_GE(paretoAt, 0);
  const QString pareto = page.Dom.mid(paretoAt, page.Dom.indexOf("</svg>", paretoAt) - paretoAt);
  EXPECT_EQ(pareto.count("class=\"fail\""), 2);
  EXPECT_THAT(pareto.toStdString(), HasSubstr("100.0 %"));
  // The step's name as text: no script element, the characters shown.
  EXPECT_THAT(page.Dom.toStdString(), Not(HasSubstr("<script")));
  // Chromium serialises text with <, > and & escaped but quotes left as they are, so this is the
  // name shown as text; the literal %1 shows that no argument was substituted into it.
  EXPECT_THAT(page.Dom.toStdString(),
              HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt; %1 &amp; \"q\""));
}

// An empty store must still yield a page that loads without console messages and shows a
// placeholder sentence in place of each chart.
TEST_P(RecordsReport, AnEmptyStoresReportHasItsChartsAndNoConsoleMessage) {
  auto store = Open();
  ASSERT_TRUE(store);
  const TLoaded page =
      LoadInChromium(WriteReport(QString::fromStdString((dir / "empty.html").string()), *store));
  ASSERT_TRUE(page.Ok) << page.Failure.toStdString();
  EXPECT_TRUE(page.Console.isEmpty()) << page.Console.join('\n').toStdString();
  EXPECT_THAT(page.Dom.toStdString(), HasSubstr("No checks in this window"));
  EXPECT_THAT(page.Dom.toStdString(), HasSubstr("No failing steps in this window"));
}

// Only SQLite is instantiated here, so the Chromium tests never need the PostgreSQL server.
INSTANTIATE_TEST_SUITE_P(Sqlite, RecordsReport, ::testing::Values(Backend::Sqlite), BackendName);

}  // namespace
}  // namespace mpu::test
