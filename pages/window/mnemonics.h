// Alt+letter access keys for the pages' push buttons, given once when the
// window is built: each button whose caption has none gets the first free
// letter of its caption (the first letters of its words first). Buttons
// that show at the same time never share a letter; the sub-pages of a tab
// or stacked widget show one at a time and may reuse each other's.
#pragma once

#include <QChar>
#include <QSet>
#include <QString>

class QWidget;

namespace mpu::pages {

// The access key of a caption ("E&xit" -> 'x', lower case); a null QChar
// when it has none ("R&&D" has none).
QChar MnemonicOf(const QString& text);
// `text` with an access key on its first letter not in `taken` (word
// starts first), which is then added to `taken`; unchanged when it has an
// access key already or no free letter.
QString WithMnemonic(const QString& text, QSet<QChar>& taken);
// The access keys of the buttons, labels, group boxes and menu bar entries
// under `root`, leaving out the widgets under `skip`.
QSet<QChar> MnemonicsIn(const QWidget* root, const QWidget* skip = nullptr);
// Gives the push buttons under `scope` their access keys, besides `taken`.
void AssignMnemonics(QWidget* scope, QSet<QChar> taken);

}  // namespace mpu::pages
