#include "render/text/annotations.h"

#include "lurra/interpret/interpret/annotation.h"
#include "lurra/interpret/interpret/interpret.h"

namespace dovel_render::text::device {

void draw_annotations(const lurra_syntax::object::Dict& page, const lurra_syntax::page::Resources& resources,
                      std::uint8_t rotation, lurra_interpret::context::Context& ctx, TextDevice& dev) {
    // Once the page's caps are reached nothing more can be recorded.
    lurra_interpret::interpret::draw_annotations(page, resources, rotation, ctx, dev, [&] { return dev.capped(); });
}

}  // namespace dovel_render::text::device
