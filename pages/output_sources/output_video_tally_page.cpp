/*
 * Builds the VIDEO CAMERA sub-page: a group of tally trigger check boxes, plus a camera interface
 * group and a note that both start hidden. Three of the boxes map to flags of one option byte.
 * VideoTallyOptions packs their states into the byte, ShowVideoTallyOptions unpacks a byte into
 * them, and a user click emits OptionsChanged with the newly packed byte. The fourth box stays
 * checked and disabled and adds no flag. The three option boxes start disabled until
 * SetVideoTallyOptionsEnabled turns them on.
 */
#include "pages/output_sources/output_video_tally_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "pages/kit/disabled_reason.h"
#include "protocol/mixer_types.h"

namespace mpu::pages {

namespace {

QCheckBox* MakeBox(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  box->setToolTip(hint);
  return box;
}

}  // namespace

TOutputVideoTallyPage::TOutputVideoTallyPage(QWidget* parent) : QWidget(parent) {
  setObjectName("tabOutputVideoCam");

  grpVideoTallyOptions = new QGroupBox(" Global Trigger Options  ", this);
  grpVideoTallyOptions->setObjectName("grpVideoTallyOptions");
  chkVTallySourceActive = MakeBox(grpVideoTallyOptions, "chkVTallySourceActive", "Active when source/channel is ON", "");
  chkVTallySourceActive->setChecked(true);
  // The box is checked before it is disabled, so it always shows a fixed state the user cannot
  // change; it is not read into VideoTallyOptions.
  SetEnabledOr(chkVTallySourceActive, false, "always checked: a tally is active only while its source is ON");
  chkVideoTallyAudioOn = MakeBox(grpVideoTallyOptions, "chkVideoTallyAudioOn", "Inactive when audio is muted",
                                 "In addition to the source being ON, it should not be muted");
  chkVideoTallyPrefaded = MakeBox(grpVideoTallyOptions, "chkVideoTallyPrefaded", "Active when source is prefaded",
                                  "Tally is also active when shource is prefaded");
  chkVideoTallyPGM1Mix =
      MakeBox(grpVideoTallyOptions, "chkVideoTallyPGM1Mix", "Source must be on PGM1 mix bus", "Active only on PGM1 bus");
  auto* options = new QVBoxLayout(grpVideoTallyOptions);
  for (QCheckBox* box : {chkVTallySourceActive, chkVideoTallyAudioOn, chkVideoTallyPrefaded, chkVideoTallyPGM1Mix})
    options->addWidget(box);

  // The camera interface group is kept for a later use of the interface;
  // camera tallies are switched through GPO circuits today.
  grpVideoCamInterface = new QGroupBox(" Camera Interface ", this);
  grpVideoCamInterface->setObjectName("grpVideoCamInterface");
  cmbVideoCamSource = new QComboBox(grpVideoCamInterface);
  cmbVideoCamSource->setObjectName("cmbVideoCamSource");
  for (int mic = 1; mic <= 8; ++mic) cmbVideoCamSource->addItem(QStringLiteral("Mic %1").arg(mic));
  cmbVideoCamAudioOutput = new QComboBox(grpVideoCamInterface);
  cmbVideoCamAudioOutput->setObjectName("cmbVideoCamAudioOutput");
  cmbVideoCamAudioOutput->addItem("<not used>");
  // Index 0 is "<not used>", indices 1 to 6 are "LINE1/CF1" to "LINE6/CF6" (both %1 markers take
  // the same number), and indices 7 to 14 are "AES 1" to "AES 8".
  for (int line = 1; line <= 6; ++line) cmbVideoCamAudioOutput->addItem(QStringLiteral("LINE%1/CF%1").arg(line));
  for (int aes = 1; aes <= 8; ++aes) cmbVideoCamAudioOutput->addItem(QStringLiteral("AES %1").arg(aes));
  chkVideoCamLeft = MakeBox(grpVideoCamInterface, "chkVideoCamLeft", "Left", "");
  chkVideoCamRight = MakeBox(grpVideoCamInterface, "chkVideoCamRight", "Right", "");
  auto* channels = new QHBoxLayout;
  channels->addWidget(chkVideoCamLeft);
  channels->addWidget(chkVideoCamRight);
  channels->addStretch(1);
  auto* cam = new QFormLayout(grpVideoCamInterface);
  cam->addRow("Source", cmbVideoCamSource);
  cam->addRow("Audio output", cmbVideoCamAudioOutput);
  cam->addRow("Channels", channels);
  // Hidden at construction; no code in this class shows the group or the note again.
  grpVideoCamInterface->hide();
  lblVideoCamNote = new QLabel(
      "Video camera tallies are switched through GPO circuits configured on the GPIO page "
      "(functions \"MIC1 Video Cam Tally\" to \"MIC8 Video Cam Tally\"). The trigger options above "
      "apply to these GPO tallies too, and they work whether or not the camera interface is enabled.",
      this);
  lblVideoCamNote->setObjectName("lblVideoCamNote");
  lblVideoCamNote->setWordWrap(true);
  lblVideoCamNote->hide();

  auto* layout = new QVBoxLayout(this);
  // Left alignment keeps each group at its natural width instead of stretching it across the page.
  layout->addWidget(grpVideoTallyOptions, 0, Qt::AlignLeft);
  layout->addWidget(grpVideoCamInterface, 0, Qt::AlignLeft);
  layout->addWidget(lblVideoCamNote);
  layout->addStretch(1);

  // The option boxes wait, disabled, until the caller reports that the unit's own settings are
  // shown.
  SetVideoTallyOptionsEnabled(false);
  // Only `clicked` is connected, which Qt emits for user clicks but not for setChecked. Boxes set
  // by ShowVideoTallyOptions therefore do not send the options back out.
  for (QCheckBox* box : {chkVideoTallyAudioOn, chkVideoTallyPrefaded, chkVideoTallyPGM1Mix})
    connect(box, &QCheckBox::clicked, this, [this] { emit OptionsChanged(VideoTallyOptions()); });
}

std::uint8_t TOutputVideoTallyPage::VideoTallyOptions() const {
  std::uint8_t options = 0;
  // Each checked box ORs in its own flag; with only the muted and PGM1 boxes checked, the result
  // is kVideoTallyInactiveWhenMuted | kVideoTallyOnPGM1Only.
  if (chkVideoTallyAudioOn->isChecked()) options |= kVideoTallyInactiveWhenMuted;
  if (chkVideoTallyPrefaded->isChecked()) options |= kVideoTallyActiveWhenPrefaded;
  if (chkVideoTallyPGM1Mix->isChecked()) options |= kVideoTallyOnPGM1Only;
  return options;
}

void TOutputVideoTallyPage::ShowVideoTallyOptions(std::uint8_t options) {
  // A nonzero masked value checks the box; bits of `options` outside the three flags are ignored.
  chkVideoTallyAudioOn->setChecked(options & kVideoTallyInactiveWhenMuted);
  chkVideoTallyPrefaded->setChecked(options & kVideoTallyActiveWhenPrefaded);
  chkVideoTallyPGM1Mix->setChecked(options & kVideoTallyOnPGM1Only);
}

void TOutputVideoTallyPage::SetVideoTallyOptionsEnabled(bool enabled, const QString& whyNot) {
  // The fixed "source active" box is left out and stays disabled whatever `enabled` is.
  for (QCheckBox* box : {chkVideoTallyAudioOn, chkVideoTallyPrefaded, chkVideoTallyPGM1Mix})
    SetEnabledOr(box, enabled, whyNot);
}

}  // namespace mpu::pages
