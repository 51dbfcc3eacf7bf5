#include "src/nvWidget.h"

namespace nv {

void TnvWidget::Spin() {}

void TnvGadget::Turn() {}

int widget_detail::Helper() {
    return 1;
}

} // namespace nv
