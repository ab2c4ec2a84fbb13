// The MIC and TBU sub-pages of the "Input Sources" page: mono sources with
// processing. A refresh asks for the standard and then the processing
// parameters. The processing groups sit between the "Input" group and the
// channel group (FProcessingArea); the input-stage controls are rows of the
// "Input" group and the location sits in the header row.
#pragma once

#include "pages/input_family_page.h"

namespace mpu::pages {

class TInputMonoPage : public TInputFamilyPage {
  Q_OBJECT

 public:
  TInputMonoPage(TMainForm& main, InputFamily family, QWidget* parent = nullptr);

 protected:
  void RequestParams(std::uint16_t S) override;
};

}  // namespace mpu::pages
