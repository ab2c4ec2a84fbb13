/*
 * Gives push buttons Alt+letter access keys that do not clash with keys shown beside them.
 * MnemonicsIn gathers the keys already used outside a region. AssignMnemonics then has Collect
 * split the region into push buttons, letters of other captions, and tab or stacked pages as
 * nested scopes. A button keeps its own key when that key is free and otherwise gets one from
 * WithMnemonic. Each nested scope starts from a copy of the letters taken so far.
 */
#include "pages/window/mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

namespace mpu::pages {

namespace {

// Letters only: Alt+digit shows a page.
bool Usable(QChar c) { return c.isLetter() && c.unicode() < 128; }

QString TextOf(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  // Labels set to rich text yield no caption, so no key is read from their markup.
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->textFormat() == Qt::RichText ? QString() : l->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  return {};
}

// The push buttons shown with `scope` and the letters taken there; the
// pages of tab and stacked widgets are collected as scopes of their own.
void Collect(QWidget* parent, QList<QPushButton*>& buttons, QList<QWidget*>& subScopes, QSet<QChar>& taken) {
  for (QObject* object : parent->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || child->isWindow()) continue;
    // A tab or stacked widget's pages become subScopes and are not searched here, so their letters
    // stay out of this scope.
    if (auto* tabs = qobject_cast<QTabWidget*>(child)) {
      for (int i = 0; i < tabs->count(); ++i) subScopes << tabs->widget(i);
      continue;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(child)) {
      for (int i = 0; i < stack->count(); ++i) subScopes << stack->widget(i);
      continue;
    }
    if (auto* button = qobject_cast<QPushButton*>(child)) buttons << button;
    else if (const QChar key = MnemonicOf(TextOf(child)); !key.isNull()) taken.insert(key);
    Collect(child, buttons, subScopes, taken);
  }
}

}  // namespace

QChar MnemonicOf(const QString& text) {
  // The loop stops one character short of the end, so a trailing '&' gives no key.
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;  // a literal '&'
      continue;
    }
    return text[i + 1].toLower();
  }
  return {};
}

QString WithMnemonic(const QString& text, QSet<QChar>& taken) {
  if (text.contains('&')) return text;
  auto tryAt = [&](qsizetype i) -> bool {
    const QChar c = text[i].toLower();
    if (!Usable(c) || taken.contains(c)) return false;
    taken.insert(c);
    return true;
  };
  // The first letters of the words, then any letter.
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A word starts at index 0 or after any character that is not a letter or digit. In "Run
    // Scenario..." with 'r' taken, index 4 gives "Run &Scenario...".
    const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
    if (wordStart && tryAt(i)) return QString(text).insert(i, '&');
  }
  for (qsizetype i = 0; i < text.size(); ++i)
    if (tryAt(i)) return QString(text).insert(i, '&');
  return text;
}

QSet<QChar> MnemonicsIn(const QWidget* root, const QWidget* skip) {
  QSet<QChar> taken;
  for (const QWidget* w : root->findChildren<QWidget*>()) {
    bool skipped = false;
    // w is skipped when it is skip or lies anywhere below it.
    for (const QWidget* p = w; p && p != root; p = p->parentWidget()) skipped = skipped || p == skip;
    if (skipped) continue;
    if (const QChar key = MnemonicOf(TextOf(w)); !key.isNull()) taken.insert(key);
    if (auto* bar = qobject_cast<const QMenuBar*>(w))
      for (const QAction* a : bar->actions())
        if (const QChar key = MnemonicOf(a->text()); !key.isNull()) taken.insert(key);
  }
  return taken;
}

// taken is a copy, so letters given here reach nested scopes but not the caller or sibling pages.
void AssignMnemonics(QWidget* scope, QSet<QChar> taken) {
  QList<QPushButton*> buttons;
  QList<QWidget*> subScopes;
  Collect(scope, buttons, subScopes, taken);
  // A caption's own key stays unless something shown with it has that
  // letter already; then the button gets another one.
  QList<QPushButton*> rest;
  for (QPushButton* button : buttons) {
    const QChar own = MnemonicOf(button->text());
    if (!own.isNull() && !taken.contains(own)) taken.insert(own);
    else rest << button;
  }
  // If "&Save" comes before "&Send" and 's' is free, the second button lands here. It loses its
  // '&' and, finding 's' taken, gets "S&end". A literal "&&" makes WithMnemonic keep the caption
  // as it is.
  for (QPushButton* button : rest) {
    QString text = button->text();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] != '&') {
        text.remove(i, 1);
        break;
      }
      ++i;  // a literal '&'
    }
    button->setText(WithMnemonic(text, taken));
  }
  for (QWidget* sub : subScopes) AssignMnemonics(sub, taken);
}

}  // namespace mpu::pages
