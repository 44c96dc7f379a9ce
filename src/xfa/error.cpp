/*
 * Builds an error's display text from its kind; each get is valid because Kind and the variant
 * list their types in the same order.
 */
#include "xfa/error.h"

namespace dovel_xfa {

std::string XfaError::message() const {
    switch (kind()) {
        case Kind::NotXfa:
            return "the document is not an XFA form";
        case Kind::Template:
            return "the XFA template could not be read: " + get<Template>().reason;
        case Kind::Message:
            return get<Message>().text;
        case Kind::Cos:
            return get<Cos>().error.message();
    }
    return {};
}

}  // namespace dovel_xfa
