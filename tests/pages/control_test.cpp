// The tests' finder of controls by object name: found at any depth and by
// type; a missing or ambiguous name fails the asking test with the name
// and stops it there instead of handing out a null control.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "pages/control.h"

namespace mpu::pages {
namespace {

// A page with a button two levels down, two labels of one name and a
// check box that shares the button's name.
struct Page {
  Page() {
    root.setObjectName("tabPage");
    auto* group = new QWidget(&root);
    button = new QPushButton(new QWidget(group));
    button->setObjectName("btnGo");
    for (int i = 0; i < 2; ++i) (new QLabel(group))->setObjectName("lblTwice");
    (new QCheckBox(&root))->setObjectName("btnGo");
  }
  QWidget root;
  QPushButton* button = nullptr;
};

// Runs a lookup that must fail, and says whether it stopped the test.
template <class F>
bool Stops(F lookup) {
  try {
    lookup();
  } catch (const TControlNotFound&) {
    return true;
  }
  return false;
}

TEST(Control, FindsTheOneControlOfItsTypeAtAnyDepth) {
  Page page;
  EXPECT_EQ(Control<QPushButton>(page.root, "btnGo"), page.button);
  EXPECT_EQ(Control<QPushButton>(&page.root, "btnGo"), page.button);
  // The same name on a control of another type is no ambiguity.
  EXPECT_NE(Control<QCheckBox>(page.root, "btnGo"), nullptr);
  EXPECT_EQ(OptionalControl<QPushButton>(page.root, "btnGo"), page.button);
}

TEST(Control, AMissingOrAmbiguousNameFailsWithTheName) {
  Page page;
  struct Case {
    const char* what;
    std::function<void()> lookup;
    const char* message;
  };
  const Case cases[] = {
      {"missing", [&] { Control<QPushButton>(page.root, "btnGone"); }, "\"tabPage\" has no QPushButton named \"btnGone\""},
      {"of another type", [&] { Control<QLabel>(page.root, "btnGo"); }, "has no QLabel named \"btnGo\""},
      {"twice", [&] { Control<QLabel>(page.root, "lblTwice"); }, "has 2 objects of type QLabel named \"lblTwice\""},
      {"twice, optional", [&] { OptionalControl<QLabel>(page.root, "lblTwice"); }, "named \"lblTwice\""},
      {"no root", [] { Control<QLabel>(static_cast<const QObject*>(nullptr), "lblAny"); }, "\"lblAny\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool stopped = false;
    EXPECT_NONFATAL_FAILURE(stopped = Stops(c.lookup), c.message);
    EXPECT_TRUE(stopped);
  }
}

TEST(Control, AnOptionalControlThatIsMissingIsNullWithoutAFailure) {
  Page page;
  EXPECT_EQ(OptionalControl<QPushButton>(page.root, "btnGone"), nullptr);
}

}  // namespace
}  // namespace mpu::pages
