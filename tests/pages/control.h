// Controls found by their object names, the names the controls are known
// by: tests reach a page's controls this way, never through the page's
// members. A name that is missing, or that more than one control of the
// type carries, fails the test where it was asked, with the name.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace mpu::pages {

// Thrown after the failure is recorded, so that the test stops there
// instead of using a control it does not have.
struct TControlNotFound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The one object of type W named `objectName` below `root` (at any depth).
template <class W>
W* Control(const QObject* root, const QString& objectName) {
  const std::string name = objectName.toStdString();
  if (!root) {
    ADD_FAILURE() << "no object to find \"" << name << "\" in";
    throw TControlNotFound(name);
  }
  const QList<W*> found = root->findChildren<W*>(objectName);
  if (found.size() == 1) return found.front();
  const std::string where = root->objectName().toStdString();
  if (found.isEmpty())
    ADD_FAILURE() << "\"" << where << "\" has no " << W::staticMetaObject.className() << " named \"" << name << "\"";
  else
    ADD_FAILURE() << "\"" << where << "\" has " << found.size() << " objects of type "
                  << W::staticMetaObject.className() << " named \"" << name << "\"";
  throw TControlNotFound(name);
}

template <class W>
W* Control(const QObject& root, const QString& objectName) {
  return Control<W>(&root, objectName);
}

// The same for a control that may be absent (a family without it): null
// when no object of type W carries the name, a failure when several do.
template <class W>
W* OptionalControl(const QObject& root, const QString& objectName) {
  const QList<W*> found = root.findChildren<W*>(objectName);
  if (found.size() <= 1) return found.isEmpty() ? nullptr : found.front();
  ADD_FAILURE() << "\"" << root.objectName().toStdString() << "\" has " << found.size() << " objects of type "
                << W::staticMetaObject.className() << " named \"" << objectName.toStdString() << "\"";
  throw TControlNotFound(objectName.toStdString());
}

// Roots that are pointers in all but type (a test's window holder).
template <class W, class Holder>
  requires requires(const Holder& h) { static_cast<const QObject*>(h.get()); }
W* Control(const Holder& root, const QString& objectName) {
  return Control<W>(static_cast<const QObject*>(root.get()), objectName);
}

}  // namespace mpu::pages
