// A widget and the gadget beside it.
#pragma once

namespace nv {

class TnvWidget {
public:
    void Spin();
};

struct TnvGadget {
    static void Turn();
};

} // namespace nv

namespace nv::widget_detail {
int Helper();
}
