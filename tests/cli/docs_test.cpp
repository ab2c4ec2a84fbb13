// The manual page and the shell completions agree with the program's
// option table: every command and option is there, and each command's
// synopsis in the manual page is whole (a tag split over two source lines
// renders half in the body).
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include "cli/cli.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;

QString ReadSource(const QString& relative) {
  QFile file(QStringLiteral(MPU_SOURCE_DIR "/") + relative);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
  return QString::fromUtf8(file.readAll());
}

// The page rendered as text, wide enough that no tag wraps.
QStringList RenderedManPage() {
  QString page = ReadSource("packaging/aldrane-mpu-cli.1");
  page.replace(QRegularExpression("@[A-Z_]+@"), "X");
  QProcess groff;
  groff.start("groff", {"-man", "-Tutf8", "-P-cbou", "-rLL=400n", "-ww"});
  if (!groff.waitForStarted()) return {};
  groff.write(page.toUtf8());
  groff.closeWriteChannel();
  EXPECT_TRUE(groff.waitForFinished(30000));
  EXPECT_EQ(groff.readAllStandardError().toStdString(), "");  // no warnings
  return QString::fromUtf8(groff.readAllStandardOutput()).split('\n');
}

TEST(CliDocs, TheManualPageShowsEveryCommandWholeWithItsOptions) {
  const QStringList lines = RenderedManPage();
  if (lines.isEmpty()) GTEST_SKIP() << "groff is not installed (scripts/setup installs it)";
  // Tags start at the page's left indent of 7; their bodies are indented further.
  const auto tags = [&](const QString& start) {
    QStringList found;
    for (const QString& line : lines)
      if (line.startsWith("       " + start) && !line.startsWith("        ")) found << line.trimmed();
    return found;
  };
  for (const cli::CliCommandInfo& command : cli::CommandTable()) {
    const QString name = QString::fromStdString(command.Name);
    const QStringList found = tags(name);
    ASSERT_FALSE(found.isEmpty()) << command.Name;
    for (const QString& tag : found) EXPECT_EQ(tag.count('['), tag.count(']')) << tag.toStdString();
    const QString all = found.join(' ');
    for (const cli::CliOptionInfo& o : command.Options) {
      if (o.Name == "output" && command.Name == "firmware") continue;  // upload's -o is its short form in the tag
      EXPECT_TRUE(all.contains(QString::fromStdString("--" + o.Name)) || (o.Short && all.contains(QStringLiteral("-%1 ").arg(o.Short))))
            << command.Name << " --" << o.Name << " in: " << all.toStdString();
    }
  }
  for (const cli::CliOptionInfo& o : cli::GlobalOptionTable())
    EXPECT_FALSE(tags(o.Short ? QStringLiteral("-%1, --%2").arg(o.Short).arg(QString::fromStdString(o.Name))
                              : QString::fromStdString("--" + o.Name))
                     .isEmpty())
        << o.Name;
  // What Ctrl-C does to meters: 0 for an open-ended run, 130 for a bounded one.
  const QString text = lines.join('\n');
  const QString meters = text.mid(text.indexOf("       meters ["), 1500);
  EXPECT_TRUE(meters.contains("normally (exit code 0)") && meters.contains("(exit code 130)")) << meters.toStdString();
}

TEST(CliDocs, TheCompletionsKnowEveryCommandAndOption) {
  for (const char* file : {"packaging/completions/aldrane-mpu-cli.bash", "packaging/completions/_aldrane-mpu-cli"}) {
    const std::string script = ReadSource(file).toStdString();
    for (const cli::CliCommandInfo& command : cli::CommandTable()) {
      EXPECT_THAT(script, HasSubstr(command.Name)) << file;
      for (const cli::CliOptionInfo& o : command.Options) EXPECT_THAT(script, HasSubstr("--" + o.Name)) << file << " " << command.Name;
    }
    for (const cli::CliOptionInfo& o : cli::GlobalOptionTable()) EXPECT_THAT(script, HasSubstr("--" + o.Name)) << file;
  }
}

// The packages' descriptions as lintian reads them: a synopsis of at most
// 80 characters, then extended description lines of at most 80 each.
TEST(CliDocs, ThePackageDescriptionsFitTheirLines) {
  const QString cmake = ReadSource("packaging/CMakeLists.txt");
  const QRegularExpression description(R"re(set\((CPACK_COMPONENT_\w+_DESCRIPTION) "([^"]*)"\))re");
  int found = 0;
  for (auto it = description.globalMatch(cmake); it.hasNext(); ++found) {
    const QRegularExpressionMatch m = it.next();
    const QStringList lines = m.captured(2).split('\n');
    EXPECT_GE(lines.size(), 2) << m.captured(1).toStdString() << ": a synopsis and a description";
    for (const QString& line : lines)
      EXPECT_LE(line.size(), 80) << m.captured(1).toStdString() << ": " << line.toStdString();
  }
  EXPECT_EQ(found, 2) << "the descriptions of both packages";
}

}  // namespace
}  // namespace mpu::test
