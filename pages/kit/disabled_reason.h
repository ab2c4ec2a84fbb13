// Why a control is disabled, said in its tooltip while it is.
//
// A reason belongs to the widget that was disabled for it; every control
// inside that widget shows it too. When several widgets around a control
// are disabled, the outermost one's reason is shown (a page that waits for
// the connection says so, whatever a control inside it waits for). A
// disabled widget without a reason of its own takes its page's default
// (TMainPage::DefaultDisabledReason: the connection is not open).
#pragma once

#include <QString>

class QWidget;

namespace mpu::pages {

// Sets the reason `w` is disabled (an empty text clears it).
void SetDisabledReason(QWidget* w, const QString& reason);
// Enables or disables `w`; while disabled it says `whyNot`.
void SetEnabledOr(QWidget* w, bool enabled, const QString& whyNot);

// The reason shown for `w`: empty while it is enabled.
QString DisabledReason(const QWidget* w);
// The tooltip `w` shows now: its hint, and while disabled, why.
QString ToolTipText(const QWidget* w);

// Shows ToolTipText for disabled widgets application-wide. Installed once,
// by the first page or dialog that needs it.
void InstallDisabledReasonTips();

}  // namespace mpu::pages
