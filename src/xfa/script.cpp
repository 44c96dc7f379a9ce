#include "xfa/script.h"

#include "xfa/linked_images.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/text.h"

namespace dovel_xfa::script {

std::expected<model::Template, XfaError> template_of(const dovel_cos::document::Document& doc) {
    auto packets = packets::read_packets(doc);
    if (!packets) return std::unexpected(std::move(packets.error()));
    if (!*packets) return std::unexpected(XfaError::not_xfa());
    return template_from(doc, **packets);
}

std::expected<model::Template, XfaError> template_from(const dovel_cos::document::Document& doc,
                                                       const packets::Packets& packets) {
    if (text::blank(packets.text)) return std::unexpected(XfaError::template_("the XFA packets hold no template"));
    auto parsed = parse::parse(packets.text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    linked_images::resolve(parsed->first, doc);
    return std::move(parsed->first);
}

}  // namespace dovel_xfa::script
