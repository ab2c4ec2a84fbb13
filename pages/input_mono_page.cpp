/*
 * Extends the family page's refresh so a source asks for its standard parameters first and its
 * processing parameters second.
 */
#include "pages/input_mono_page.h"

#include "pages/main_form.h"

namespace mpu::pages {

TInputMonoPage::TInputMonoPage(TMainForm& main, InputFamily family, QWidget* parent)
    : TInputFamilyPage(main, family, parent) {}

void TInputMonoPage::RequestParams(std::uint16_t source) {
  TInputFamilyPage::RequestParams(source);
  Main.MPU().RequestInSourceProcessingParams(source);
}

}  // namespace mpu::pages
