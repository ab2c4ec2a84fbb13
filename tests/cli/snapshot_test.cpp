// snapshot save, diff and apply against the simulated unit: exit codes 0
// and 7 for a production plan, the undo file, files that send nothing, and
// a unit that stops answering during a save or an apply.
#include <QJsonArray>

#include <gmock/gmock.h>

#include "cli_fixture.h"
#include "simulator/faults.h"
#include "snapshot/catalogue.h"
#include "snapshot/snapshot_file.h"

namespace mpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each helper works on the fixture's directory and simulated unit, so a test can build snapshot
// files by hand and compare how many packets the unit received before and after a command.
class CliSnapshot : public CliFixture {
 protected:
  // A file that cannot be read is recorded as a test failure with the reader's error, and an empty
  // Snapshot is returned so the test can go on checking.
  snapshot::Snapshot Load(const std::string& name) {
    snapshot::ReadResult r = snapshot::LoadSnapshotFile(Path(name));
    EXPECT_TRUE(r.Snap) << r.Error;
    return r.Snap.value_or(snapshot::Snapshot{});
  }
  // SaveSnapshotFile reports success as an empty error string.
  void Save(const std::string& name, const snapshot::Snapshot& s) { EXPECT_EQ(snapshot::SaveSnapshotFile(Path(name), s), ""); }
  // The result of Find is dereferenced without a check, so the path must be one the catalogue
  // knows.
  static void Set(snapshot::Snapshot& s, const std::string& path, std::int64_t v) {
    s.Values[*snapshot::Catalogue::Get().Find(path)] = snapshot::Value::Int(v);
  }
  // Sync comes first so that everything a command sent has reached the unit before the counter is
  // read. An unchanged count means the command sent nothing.
  std::uint64_t PacketsReceived() {
    unit->Sync();
    return unit->Status().PacketsReceived;
  }
};

// A save followed at once by a diff must match. A change made with send then shows up in diff and
// is undone by apply.
TEST_F(CliSnapshot, AGoldenSnapshotHoldsTheUnitAndApplyRestoresIt) {
  ASSERT_EQ(Run({"snapshot", "save", QPath("golden.json")}).Code, cli::kExitOk);
  EXPECT_EQ(Run({"snapshot", "diff", QPath("golden.json")}).Code, cli::kExitOk);

  // MIC 3's gain changed on the unit (a mono microphone: right was 0 dB).
  ASSERT_EQ(Run({"send", "0x02", "3", "0", "52", "0", "52", "0"}).Code, cli::kExitOk);
  // The send set both sides of MIC 3 to 52 while the file holds 40 left and 0 right, so there are
  // exactly two differences, with left listed first.
  CliResult r = Run({"--json", "snapshot", "diff", QPath("golden.json")});
  EXPECT_EQ(r.Code, cli::kExitCheckFailed);
  const QJsonArray differences = r.Json()["differences"].toArray();
  ASSERT_EQ(differences.size(), 2);
  EXPECT_EQ(differences[0]["path"].toString(), "inputs/MIC 3/gain/left");
  EXPECT_EQ(differences[0]["file"].toInt(), 40);
  EXPECT_EQ(differences[0]["unit"].toInt(), 52);
  EXPECT_EQ(differences[1]["path"].toString(), "inputs/MIC 3/gain/right");
  // The text table says the same.
  r = Run({"snapshot", "diff", QPath("golden.json"), "--family", "inputs"});
  EXPECT_THAT(r.Out, HasSubstr("inputs/MIC 3/gain/left   40 dB  52 dB"));
  EXPECT_THAT(r.Out, HasSubstr("2 settings differ."));
  // Restricted to the outputs family, the MIC 3 change is not compared, so the diff passes.
  EXPECT_EQ(Run({"snapshot", "diff", QPath("golden.json"), "--family", "outputs"}).Code, cli::kExitOk);

  // A dry run sends nothing.
  r = Run({"snapshot", "apply", QPath("golden.json"), "--dry-run"});
  // One command carries both sides of the gain. The diff that follows still fails, which shows the
  // dry run left the unit unchanged.
  EXPECT_EQ(r.Code, cli::kExitOk);
  EXPECT_THAT(r.Out, HasSubstr("send  inputs/MIC 3/gain: left 52 dB -> 40 dB, right 52 dB -> 0 dB"));
  EXPECT_EQ(Run({"snapshot", "diff", QPath("golden.json")}).Code, cli::kExitCheckFailed);

  // The undo file is written from the unit's state before anything is sent.
  r = Run({"snapshot", "apply", QPath("golden.json"), "--undo-file", QPath("undo.json")});
  EXPECT_EQ(r.Code, cli::kExitOk) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("The unit now holds the file's settings."));
  EXPECT_EQ(Run({"snapshot", "diff", QPath("golden.json")}).Code, cli::kExitOk);
  // The undo file holds the state before: applying it brings the change back.
  EXPECT_EQ(Load("undo.json").Values[*snapshot::Catalogue::Get().Find("inputs/MIC 3/gain/left")],
            snapshot::Value::Int(52));
  // Applying the undo file restores 52 dB, so the unit differs from the golden file again.
  EXPECT_EQ(Run({"snapshot", "apply", QPath("undo.json")}).Code, cli::kExitOk);
  EXPECT_EQ(Run({"snapshot", "diff", QPath("golden.json")}).Code, cli::kExitCheckFailed);
  EXPECT_EQ(Run({"snapshot", "diff", QPath("golden.json"), QPath("undo.json")}).Code, cli::kExitCheckFailed);
}

// Three ways an apply is refused before anything reaches the unit: a file that fails validation, a
// file from another unit type without --yes, and an undo file that cannot be written.
TEST_F(CliSnapshot, FilesThatCannotBeUsedSendNothing) {
  ASSERT_EQ(Run({"snapshot", "save", QPath("a.json")}).Code, cli::kExitOk);
  WriteText(Path("bad.json"), "{\"schema_version\": 1, \"settings\": {\"inputs/MIC 1/gain/left\": \"loud\"}}");
  snapshot::Snapshot other = Load("a.json");
  other.Unit.Type = "modules 1 2, 8 consoles, 64 strips";
  Set(other, "inputs/MIC 1/trim", 5);
  Save("other.json", other);

  // Taken before the apply so that the count afterwards proves no packet was sent.
  const std::uint64_t before = PacketsReceived();
  CliResult r = Run({"snapshot", "apply", QPath("bad.json")});
  EXPECT_EQ(r.Code, cli::kExitUsage);
  EXPECT_THAT(r.Err, HasSubstr("bad.json: not a snapshot that can be used: unit: must be an object"));
  EXPECT_EQ(PacketsReceived(), before);  // the unit was not even opened

  // Another unit type: it says why and what would be sent, and sends nothing.
  r = Run({"snapshot", "apply", QPath("other.json"), "--undo-file", QPath("undo.json")});
  // The plan is still printed on stdout while the refusal goes to stderr. No undo file is written
  // because nothing was sent.
  EXPECT_EQ(r.Code, cli::kExitUsage);
  EXPECT_THAT(r.Out, HasSubstr("Warning: The file was taken from another unit type"));
  EXPECT_THAT(r.Out, HasSubstr("send  inputs/MIC 1/trim"));
  EXPECT_THAT(r.Err, HasSubstr("--yes applies it anyway"));
  EXPECT_FALSE(std::filesystem::exists(Path("undo.json")));
  EXPECT_EQ(Run({"snapshot", "diff", QPath("a.json")}).Code, cli::kExitOk);
  EXPECT_EQ(Run({"snapshot", "apply", QPath("other.json"), "--yes", "--undo-file", QPath("undo.json")}).Code,
            cli::kExitOk);
  EXPECT_EQ(Run({"snapshot", "diff", QPath("other.json")}).Code, cli::kExitOk);

  // Nowhere to keep the undo: nothing is sent.
  r = Run({"snapshot", "apply", QPath("a.json"), "--undo-file", QPath("no/such/dir/undo.json")});
  EXPECT_EQ(r.Code, cli::kExitFailed);
  EXPECT_THAT(r.Err, HasSubstr("nothing was sent"));
  EXPECT_EQ(Run({"snapshot", "diff", QPath("other.json")}).Code, cli::kExitOk);

  // An unknown family and an unknown snapshot subcommand are both usage errors.
  EXPECT_EQ(Run({"snapshot", "diff", QPath("a.json"), "--family", "faders"}).Code, cli::kExitUsage);
  EXPECT_EQ(Run({"snapshot", "load", QPath("a.json")}).Code, cli::kExitUsage);
}

// The unit falls silent at the save's 100th progress report. The save then times out after 300 ms
// but still writes a file marked incomplete: consoles were read in full and strips were never
// asked.
TEST_F(CliSnapshot, AUnitThatStopsAnsweringDuringASaveLeavesAMarkedFile) {
  onProgress = [this](std::uint32_t done, std::uint32_t) {
    if (done == 100) unit->Inject(sim::Fault{sim::FaultKind::Silence});
  };
  const CliResult r = Run({"--json", "snapshot", "save", QPath("part.json"), "--timeout", "300"});
  // Faults are cleared right after the run so that the unit answers again before the checks.
  unit->ClearFaults();
  EXPECT_EQ(r.Code, cli::kExitTimeout);
  EXPECT_FALSE(r.Json()["complete"].toBool());
  const snapshot::Snapshot s = Load("part.json");
  EXPECT_FALSE(s.Complete());
  EXPECT_TRUE(s.State(snapshot::Family::Consoles).Complete);
  EXPECT_FALSE(s.State(snapshot::Family::Strips).Asked);
  EXPECT_EQ(s.State(snapshot::Family::Strips).Note, "not asked: no answer within 300 ms");
}

TEST_F(CliSnapshot, AnApplyThatStopsSaysWhatWasAndWasNotSent) {
  ASSERT_EQ(Run({"snapshot", "save", QPath("a.json")}).Code, cli::kExitOk);
  snapshot::Snapshot file = Load("a.json");
  // Fader and trim change on every input and left gain on 20 outputs. That gives 144 commands,
  // which the comment below splits into chunks of 64, 64 and 16.
  for (std::uint16_t id = snapshot::kFirstInput; id <= snapshot::kLastInput; ++id) {
    Set(file, "inputs/" + snapshot::InputName(id) + "/fader", -20);
    Set(file, "inputs/" + snapshot::InputName(id) + "/trim", 3);
  }
  for (std::uint16_t o = 0; o < 20; ++o) Set(file, "outputs/" + snapshot::OutputKey(o) + "/gain/left", -5);
  Save("b.json", file);
  // Three chunks: 64, 64 and 16 commands.
  const std::uint32_t commands = 2 * (snapshot::kLastInput - snapshot::kFirstInput + 1) + 20;
  // Only the apply's own progress, whose total is the command count, arms the fault. It fires
  // after the first chunk, so that chunk is confirmed, the second is sent but unconfirmed, and the
  // third is never sent.
  onProgress = [&](std::uint32_t done, std::uint32_t total) {
    if (total == commands && done == 64) unit->Inject(sim::Fault{sim::FaultKind::Silence});
  };
  const CliResult r = Run({"--json", "snapshot", "apply", QPath("b.json"), "--timeout", "300", "--undo-file",
                           QPath("undo.json")});
  unit->ClearFaults();
  EXPECT_EQ(r.Code, cli::kExitTimeout) << r.Err;
  const QJsonObject o = r.Json();
  EXPECT_EQ(o["stopped"].toString(), "no answer within 300 ms");
  EXPECT_EQ(o["confirmed"].toArray().size(), 64);
  EXPECT_EQ(o["sent_not_confirmed"].toArray().size(), 64);
  EXPECT_EQ(o["not_sent"].toArray().size(), 16);
  // The last entry not sent is the last output changed. The first confirmed entry is MIC 1's trim,
  // so an input's trim is sent before its fader.
  EXPECT_EQ(o["not_sent"].toArray()[15].toString(), "outputs/USB 4/gain: left 0 dB -> -5 dB");
  EXPECT_EQ(o["confirmed"].toArray()[0].toString(), "inputs/MIC 1/trim: 0 dB -> 3 dB");
  // The undo file exists because it was written before the first chunk went out.
  EXPECT_TRUE(std::filesystem::exists(Path("undo.json")));
}

}  // namespace
}  // namespace mpu::test
