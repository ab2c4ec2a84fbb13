// TRoutingTriggersDialog ("Bus Routing Triggers - [ name ]"): the six bus
// routing triggers of one input source, an ON and an OFF trigger for each
// master (PGM1, PGM2, REC), each an action and a 12-bit routing mask.
//
// The Input Sources page fills it from the unit's reports and shows it for
// its selected source (Edit). Only while the values of all three masters
// are that source's can the user change them and press OK: a report of
// another source on screen, or the wait for the source's own answer after
// opening, disables the triggers and OK, so that OK never writes one
// source's triggers to another. The dialog itself sends nothing.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>

#include "protocol/frames.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QWidget;

namespace mpu::pages {

class TRoutingTriggersDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kStandardCaption = "Bus Routing Triggers - ";
  static constexpr int kMasterCount = 3;  // PGM1, PGM2, REC
  static constexpr int kBusCount = 12;

  explicit TRoutingTriggersDialog(QWidget* parent = nullptr);

  // The action of a group: 0 none, 1 "Follow", 2 "Preset". A master above 2
  // reads 0 and is not written; any other action selects "<none>".
  int Trigger(int master, bool on) const;
  void SetTrigger(int master, bool on, int action);
  // The group's routing mask, the master's own bit included (set in ON
  // groups, clear in OFF groups). Writing leaves the own box and bits 12..15
  // alone.
  std::uint16_t Routing(int master, bool on) const;
  void SetRouting(int master, bool on, std::uint16_t mask);
  // Whether the user changed the group since the dialog was last shown.
  bool Modified(int master, bool on) const;
  // Caption: the standard caption + "[ " + name + " ]".
  void SetSourceName(const QString& name);

  // A trigger record of source `S` (a report, or one of the standard
  // parameters' three): both groups of its master, the caption, and the
  // source the master's values now belong to. Masters above 2 are ignored.
  void ShowTriggerRecord(std::uint16_t S, const TMPUInSourceRoutingTriggerMessage& record);
  // The source whose triggers all three masters show; 0 when they are not
  // all of one source (or not known yet).
  std::uint16_t Source() const;

  // Shows the dialog for source `S`, window-modal. The values on screen wait
  // for S's answer (the caller asks for it). `closed` runs once, with true
  // for OK.
  void Edit(std::uint16_t S, std::function<void(bool ok)> closed);
  // The source the dialog was last shown for (0: none).
  std::uint16_t TargetSource() const { return FTargetSource; }
  // True when the values on screen are the target source's.
  bool ShowsTarget() const;

  void done(int result) override;

  // Controls, indexed [master][on]; boxes [master][on][bus].
  std::array<std::array<QComboBox*, 2>, kMasterCount> cmbTrigger{};
  std::array<std::array<std::array<QCheckBox*, kBusCount>, 2>, kMasterCount> chkBus{};

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Controls (object names as the controls are known).
  QWidget* pnlTriggers = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* BitBtn2 = nullptr;  // Cancel

  void BuildGroup(QWidget* parent, int master, bool on, QWidget*& group);
  // The user changed a group.
  void UserChanged(int master, bool on);
  // The eleven boxes of a group follow its action; OK and the triggers
  // follow whose values are shown.
  void UpdateTriggerGroups();
  void UpdateEnabled();

  std::array<bool, kMasterCount * 2> FModified{};
  std::array<std::uint16_t, kMasterCount> FMasterSources{};
  std::uint16_t FTargetSource = 0;
  std::function<void(bool)> FClosed;
};

}  // namespace mpu::pages
