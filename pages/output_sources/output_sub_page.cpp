/*
 * Gives every Output Sources sub-page the same base and shared builders. Each sub-page holds the
 * page host and a command sender built from it. It enables or disables itself with the connection
 * and asks the host whether the update guard is raised. Helpers build list combos, captioned grid
 * rows and a left-to-right column layout. ApplyOutputEditorRanges then walks a finished widget
 * tree and gives each named spin editor its range, steps and start value from the range table.
 */
#include "pages/output_sources/output_sub_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "pages/kit/page_host.h"
#include "pages/output_sources/output_source_tables.h"
#include "pages/kit/spin_edit.h"

namespace mpu::pages {

TOutputSubPage::TOutputSubPage(TPageHost& host, const QString& objectName, QWidget* parent)
    : QWidget(parent), Host(host), Commands(host) {
  setObjectName(objectName);
}

void TOutputSubPage::SetConnected(bool connected) {
  FConnected = connected;
  // Disabling the sub-page widget disables all its child controls with it, so the controls need no
  // connection checks of their own.
  setEnabled(connected);
}

// The guard belongs to the host, so one raised guard silences the handlers of every sub-page at
// once.
bool TOutputSubPage::Updating() const { return Host.Updating(); }

QComboBox* TOutputSubPage::ListCombo(const QString& name, const TIdList& list, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  for (const TListItem& item : list.Items) combo->addItem(QString::fromStdString(item.Text));
  // Adding the first item to an empty combo selects it; index -1 undoes that, so the combo stays
  // blank until a report picks an entry. Items keep list order, so combo index equals position in
  // list.Items.
  combo->setCurrentIndex(-1);
  combo->setMaxVisibleItems(24);
  return combo;
}

void TOutputSubPage::LayOutColumns(std::initializer_list<QWidget*> groups) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(12);
  for (QWidget* group : groups) {
    auto* column = new QVBoxLayout;
    column->addWidget(group);
    // The stretch below each group keeps it at the top of its column, and the stretch after the
    // loop pushes all columns to the left.
    column->addStretch(1);
    layout->addLayout(column);
  }
  layout->addStretch(1);
}

QLabel* TOutputSubPage::Caption(const QString& text, QWidget* buddy) {
  // The label gets the buddy's parent so it sits in the same widget as its control; `buddy` must
  // not be null.
  auto* label = new QLabel(text, buddy->parentWidget());
  label->setBuddy(buddy);
  return label;
}

void TOutputSubPage::AddRows(QGridLayout* grid, int row, std::initializer_list<std::pair<QString, QWidget*>> rows) {
  for (const auto& [text, control] : rows) {
    grid->addWidget(Caption(text, control), row, 0);
    // Captions go in column 0 and controls in column 1; starting at row 2 with two pairs fills
    // rows 2 and 3.
    grid->addWidget(control, row++, 1);
  }
}

void ApplyOutputEditorRanges(QWidget& root) {
  for (const TEditorRange& r : kOutputEditorRanges) {
    const QString name = TableText(r.Name);
    // findChild searches the whole tree under `root` and takes the first match by name; integer
    // editors are tried first, and table rows with no matching editor are skipped.
    if (auto* edit = root.findChild<TSpinEdit*>(name)) {
      edit->setRange(static_cast<int>(r.Min), static_cast<int>(r.Max));
      edit->setSingleStep(static_cast<int>(r.Step));
      edit->SetPageStep(static_cast<int>(r.PageStep));
      // The value is set after the range so that the start value is checked against the new
      // limits, not the editor's earlier ones.
      edit->setValue(static_cast<int>(r.Start));
    } else if (auto* real = root.findChild<TFloatSpinEdit*>(name)) {
      real->setRange(r.Min, r.Max);
      real->setSingleStep(r.Step);
      real->SetPageStep(r.PageStep);
      real->setValue(r.Start);
    }
  }
}

}  // namespace mpu::pages
