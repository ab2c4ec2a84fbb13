// The base of the sub-pages of "Output Sources": the page host, whether
// the connection is open, the update guard test every handler of a user
// change starts with, and the builders of the controls the sub-pages share.
#pragma once

#include <QWidget>

#include <initializer_list>

#include "pages/output_sources/output_commands.h"

class QComboBox;
class QGridLayout;
class QLabel;

namespace mpu::pages {

struct TIdList;

class TOutputSubPage : public QWidget {
  Q_OBJECT

 public:
  TOutputSubPage(TPageHost& host, const QString& objectName, QWidget* parent = nullptr);

  // The connection opened (true) or closed; the controls follow it.
  virtual void SetConnected(bool connected);
  bool Connected() const { return FConnected; }
  // Sends the requests that fill the sub-page; called while it is on screen
  // and the connection is open.
  virtual void Refresh() {}

 protected:
  // Handlers of user changes return at once while the update guard is
  // raised; this tells.
  bool Updating() const;
  // A combo box holding a list's texts, with no selection.
  QComboBox* ListCombo(const QString& name, const TIdList& list, QWidget* parent);
  // A caption label whose buddy is `buddy`.
  static QLabel* Caption(const QString& text, QWidget* buddy);
  // Lays the sub-page out as columns, left to right, each group at the top
  // of its column.
  void LayOutColumns(std::initializer_list<QWidget*> groups);
  // Rows of "caption, control" in a two-column grid from `row` on.
  static void AddRows(QGridLayout* grid, int row, std::initializer_list<std::pair<QString, QWidget*>> rows);

  TPageHost& Host;
  TOutputCommands Commands;

 private:
  bool FConnected = false;
};

// Sets the range, step and start value of every editor of `root` that has
// a row in the output page's range table.
void ApplyOutputEditorRanges(QWidget& root);

}  // namespace mpu::pages
