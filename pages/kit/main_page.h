// One page of the main window's pager. Pages keep no model of the unit:
// their controls are the state. The window calls the hooks below from its
// UpdateControlStates and RefreshActivePage, the single places that enable
// controls and send page requests, and hands each report to the pages that
// show its opcode.
#pragma once

#include <QList>
#include <QPair>
#include <QWidget>

#include <cstdint>
#include <span>

#include "device/mpu_types.h"
#include "pages/kit/page_host.h"
#include "protocol/frames.h"

class QAbstractButton;

namespace mpu::pages {

class TMainPage : public QWidget {
  Q_OBJECT

 public:
  TMainPage(TPageHost& host, const QString& objectName, QWidget* parent = nullptr);

  // Enables, disables and resets the page's controls for the connection
  // and session state. Runs inside the update guard.
  virtual void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session);
  // The session state changed (the session buttons and what a session
  // locks follow it).
  virtual void SessionStatusChanged(TMPUConnectionStatus connection, TMPUSessionStatus session);
  // Sends the requests that fill the page; called only while the
  // connection is open and the page is the active one.
  virtual void RefreshPage();
  // A source or mixer report of an opcode this page shows. Runs inside the
  // update guard, whichever page is on screen.
  virtual void HandleReport(const TMPUResponseMsg& report);
  // The metering block, while this page is the one on screen.
  virtual void ShowMeters(std::span<const std::int8_t, 256> block);

  // Why a disabled control of the page is disabled when nothing more
  // particular was said (disabled_reason.h): the connection is not open.
  virtual QString DefaultDisabledReason() const;

  // The page's sub-pagers (tab widgets named by their object names) and the
  // index each shows, for the window's remembered layout; and one of them
  // set back. An unknown name or an index out of range changes nothing and
  // returns false.
  QList<QPair<QString, int>> SubPageIndexes() const;
  bool RestoreSubPage(const QString& pagerName, int index);

 protected:
  TPageHost& Host;
};

// Clicks `button` as the user would: nothing while it is disabled or not
// shown. True when it was clicked.
bool PressAsUser(QAbstractButton* button);

}  // namespace mpu::pages
